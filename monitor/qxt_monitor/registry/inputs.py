"""What a run read, as the registry identifies it: a name, a size and the sha256 of its bytes.

The digest is that of the bytes as given: a file as stored (compressed, for a .gz file),
standard input as it was read, and the built-in sample run as `qxt-monitor generate N`
writes it, so that the sample run and a file generated with the same seed are one input.
A file's digest can be taken before a run (a campaign skips what it has recorded) and
during it, in a thread of its own: hashlib and file reads release the interpreter lock.
"""

import hashlib
import os
import queue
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

    The bytes are hashed in a thread of its own, a megabyte at a time, so that the reader
    only hands them over (hashlib releases the interpreter lock while it hashes, and taking
    it back for every line of small spills cost the reader more than hashing). It holds no
    buffer of what it reads: has_line(), and a select() on its descriptor, see what the
    stream beneath has.
    """

    def __init__(self, stream, name):
        self._stream = stream
        self._digest = hashlib.sha256()
        self._size = 0
        self.name = name
        self._pieces = queue.SimpleQueue()
        self._batch, self._batch_bytes = [], 0
        self._hasher = threading.Thread(target=self._hash_pieces, name="qxt-hash-input", daemon=True)
        self._hasher.start()

    def _hash_pieces(self):
        while (piece := self._pieces.get()) is not None:
            self._digest.update(piece)

    def _hashed(self, data):
        if data:
            self._batch.append(data)
            self._batch_bytes += len(data)
            self._size += len(data)
            if self._batch_bytes >= _BLOCK_BYTES:
                self._hand_over()
        return data

    def _hand_over(self):
        self._pieces.put(b"".join(self._batch))
        self._batch, self._batch_bytes = [], 0

    def readline(self, size=-1):
        return self._hashed(self._stream.readline(size))

    def read(self, size=-1):
        return self._hashed(self._stream.read(size))

    def has_line(self):
        """True when the stream beneath holds a whole line not yet read."""
        has_line = getattr(self._stream, "has_line", None)
        return bool(has_line and has_line())

    def fileno(self):
        return self._stream.fileno()

    def tell(self):
        return self._size

    def close(self):
        self._stream.close()

    def identity(self):
        """What was read so far: nothing read after this is hashed."""
        if self._hasher.is_alive():
            self._hand_over()
            self._pieces.put(None)
            self._hasher.join()
        return InputIdentity(self.name, self._digest.hexdigest(), self._size)
