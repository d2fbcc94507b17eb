"""What a run read, as the registry identifies it: a name, a size and the sha256 of its bytes.

The digest is that of the bytes as given: a file as stored (compressed, for a .gz file),
standard input as it was read, and the built-in sample run as `qxt-monitor generate N`
writes it, so that the sample run and a file generated with the same seed are one input.
A file's digest can be taken before a run (a campaign skips what it has recorded) and
during it, in a thread of its own: hashlib and file reads release the interpreter lock.
"""

import hashlib
import os
import threading
from dataclasses import dataclass

_BLOCK_BYTES = 1024 * 1024


@dataclass(frozen=True)
class InputIdentity:
    name: str
    sha256: str
    bytes: int

    def as_dict(self):
        return {"name": self.name, "sha256": self.sha256, "bytes": self.bytes}


class Stopped(Exception):
    """The hashing of a file was stopped before its end."""


def file_identity(path, stop=None):
    """The identity of a file's bytes; raises OSError, or Stopped once the event stop is set."""
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb", buffering=0) as stream:
        while True:
            if stop is not None and stop.is_set():
                raise Stopped(path)
            block = stream.read(_BLOCK_BYTES)
            if not block:
                break
            digest.update(block)
            size += len(block)
    return InputIdentity(str(path), digest.hexdigest(), size)


def lines_identity(name, lines):
    """The identity of text lines written one per line (bytes without their end of line)."""
    digest = hashlib.sha256()
    size = 0
    for line in lines:
        digest.update(line)
        digest.update(b"\n")
        size += len(line) + 1
    return InputIdentity(name, digest.hexdigest(), size)


class FileDigest:
    """A file's identity taken in a thread while the run reads the file.

    result() gives it; a file that changed size or time since it was hashed (a file still
    being written) is hashed again then, so the digest is that of what the file holds at
    the end. stop() ends the thread early (a run that ends without being recorded): no
    thread is left reading when the process exits.
    """

    def __init__(self, path):
        self.path = path
        self._identity = None
        self._error = None
        self._stamp = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._hash, name="qxt-input-digest", daemon=True)
        self._thread.start()

    def _hash(self):
        try:
            self._stamp = _stamp(self.path)
            self._identity = file_identity(self.path, self._stop)
        except (OSError, Stopped) as error:
            self._error = error

    def stop(self):
        self._stop.set()
        self._thread.join()

    def result(self):
        """The InputIdentity; raises OSError when the file could not be read."""
        self._thread.join()
        if self._error is not None:
            raise self._error
        if _stamp(self.path) != self._stamp:
            return file_identity(self.path)
        return self._identity


def _stamp(path):
    info = os.stat(path)
    return (info.st_size, info.st_mtime_ns, info.st_ino)


class HashingStream:
    """A binary stream that hashes every byte read through it (standard input of a run).

    It holds no buffer of its own, so a select() on its descriptor sees what the stream
    beneath would.
    """

    def __init__(self, stream, name):
        self._stream = stream
        self._digest = hashlib.sha256()
        self._size = 0
        self.name = name

    def readline(self, size=-1):
        line = self._stream.readline(size)
        self._digest.update(line)
        self._size += len(line)
        return line

    def read(self, size=-1):
        data = self._stream.read(size)
        self._digest.update(data)
        self._size += len(data)
        return data

    def fileno(self):
        return self._stream.fileno()

    def tell(self):
        return self._size

    def close(self):
        self._stream.close()

    def identity(self):
        return InputIdentity(self.name, self._digest.hexdigest(), self._size)
