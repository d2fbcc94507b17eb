"""Reading the files a user names beside the spills: the datacards, the checks, and a
reference run's status.json and canvases.

Only a regular file is read, and only up to MAX_FILE_BYTES: a name that leads anywhere
else (a link to /dev/zero, a FIFO, a folder) is refused before a byte of it is read, since
reading it might never end, or wait for a writer that never comes. Their JSON is read as
RFC 8259 has it (NaN and Infinity are no JSON numbers), and a text nested deeper than
Python's parser goes is refused like any other that does not parse.
"""

import json
import os
import stat

MAX_FILE_BYTES = 64 * 1024 * 1024

_KINDS = ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO (named pipe)"),
          (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
          (stat.S_ISSOCK, "a socket"))


class UnsuitableFile(OSError):
    """A file that is not a regular file, or one larger than the bound."""


class UnreadableJson(ValueError):
    """A JSON text with what JSON does not have (NaN, Infinity), or nested too deeply."""


def read_regular_file(path, limit=MAX_FILE_BYTES):
    """The bytes of the regular file at path, of at most limit bytes.

    Raises OSError: UnsuitableFile for anything but a regular file or a larger one (its
    message says which, without the path), the system's error for a file that cannot be
    opened or read.
    """
    # Without O_NONBLOCK, opening a FIFO waits for a writer; a regular file ignores the flag.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise UnsuitableFile(f"it is {_kind(info.st_mode)}, not a regular file")
        if info.st_size > limit:
            raise UnsuitableFile(_too_large(limit))
        data = _read_at_most(fd, limit + 1)
    finally:
        os.close(fd)
    if len(data) > limit:
        raise UnsuitableFile(_too_large(limit))      # it grew while it was read
    return data


def parse_json(text):
    """The value of a JSON text (str or bytes); raises ValueError: json.JSONDecodeError for
    a text that does not parse, UnreadableJson for NaN, Infinity or too deep a nesting."""
    try:
        return json.loads(text, parse_constant=_refuse_constant)
    except RecursionError:
        raise UnreadableJson("it is nested too deeply to be read") from None


def _refuse_constant(name):
    raise UnreadableJson(f"{name} is not a JSON number")


def _read_at_most(fd, size):
    pieces = []
    while size > 0:
        piece = os.read(fd, min(size, 1024 * 1024))
        if not piece:
            break
        pieces.append(piece)
        size -= len(piece)
    return b"".join(pieces)


def _kind(mode):
    return next((name for test, name in _KINDS if test(mode)), "a special file")


def _too_large(limit):
    return f"it is larger than {limit // (1024 * 1024)} MiB, more than such a file ever holds"
