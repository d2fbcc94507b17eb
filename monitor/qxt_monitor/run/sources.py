"""Reading spills: one JSON document per line, from a file, a gzip file or stdin.

Lines stay bytes: the reducer parses the text itself, so the monitor never decodes a spill
in Python. A line is never held beyond a limit: longer ones are reported and skipped while
they are read, so an endless line (`run /dev/zero`) costs bounded memory.
"""

import gzip
import os
import select
import stat
import sys
import zlib
from dataclasses import dataclass

DEFAULT_MAX_LINE_BYTES = 256 * 1024 * 1024
UTF8_BOM = b"\xef\xbb\xbf"
GZIP_MAGIC = b"\x1f\x8b"

# Lines are read in pieces of this size, so that the limit is checked while a line comes in.
_PIECE_BYTES = 1024 * 1024
# A file is read through a buffer of this size, and standard input in blocks of it: a spill
# line is a few hundred kilobytes, and the default buffer of 8 KiB would take dozens of
# system calls for each.
_READ_BUFFER_BYTES = 1024 * 1024


class InputError(RuntimeError):
    """The input cannot be opened or read on (a broken gzip stream, a read error)."""


class DamagedInput(InputError):
    """Gzip data damaged in the middle: what it gives from a line on is no spill."""


@dataclass(frozen=True)
class OverlongLine:
    """Stands for a line that was longer than the limit; it is skipped, not held."""
    limit: int

    def message(self):
        return f"the line is longer than {self.limit} bytes (--max-line-bytes); skipped"


class SpillSource:
    """A run's input: its numbered lines, and how far into its bytes the reading has come.

    The progress of a regular file is in bytes out of its size (the compressed size for
    gzip); that of a pipe is in spills, without a total.
    """

    def __init__(self, stream, name, raw=None, owned=True, gzip_path=None):
        self._stream = stream
        self._raw = raw if raw is not None else stream   # what `position` measures
        self._owned = owned
        self._gzip_path = gzip_path
        self._damage = None      # what gzip's check found, once it was made
        self.name = name
        self.total_bytes = _regular_file_size(self._raw)
        self._wait_fd = _fd_that_may_wait(self._raw)
        self.progress_unit = "B" if self.total_bytes else "spill"
        self.progress_total = self.total_bytes

    @classmethod
    def open(cls, source):
        """Opens a path ('-' is stdin; a name ending in .gz is decompressed on the fly).

        Raises InputError when the file cannot be opened or is not what its name says.
        """
        if source == "-":
            return cls(BlockReader(sys.stdin.fileno()), "standard input", owned=False)
        try:
            raw = open(source, "rb", buffering=_READ_BUFFER_BYTES)  # pylint: disable=consider-using-with
        except OSError as error:
            raise InputError(f"cannot open {source}: {error.strerror or error}") from error
        if not str(source).endswith(".gz"):
            return cls(raw, str(source))
        try:
            magic = raw.peek(len(GZIP_MAGIC))[:len(GZIP_MAGIC)]
        except OSError as error:
            raw.close()
            raise InputError(f"cannot read {source}: {error.strerror or error}") from error
        if magic and magic != GZIP_MAGIC:
            raw.close()
            raise InputError(f"{source}: not a gzip file (it does not start with the gzip signature)")
        return cls(gzip.GzipFile(fileobj=raw, mode="rb"), str(source), raw=raw, gzip_path=source)

    def vouch_for_failed_line(self, number):
        """Tells a line that does not convert from the start of damage in gzip data.

        Damaged gzip data goes on decompressing, to text made of pieces of the text before
        it, until its check at the end of the file fails: every line from the damage on
        would be a failed spill. So when a line of a gzip file does not convert, the whole
        file is checked once (decompressed again, to its end): if it fails, this line is
        where the damage shows first, and DamagedInput is raised. A plain file, or gzip data
        that passes (or is only cut short), leaves the line a failed spill like any other.
        """
        if self._gzip_path is None:
            return
        if self._damage is None:
            self._damage = _gzip_damage(self._gzip_path)
        if self._damage:
            raise DamagedInput(f"{self.name}: corrupt gzip data from line {number} on: the line does not "
                               f"convert, and the file fails gzip's check ({self._damage}); "
                               f"the {number - 1} lines before it were read")

    def position(self):
        """Bytes of the input read so far (of the compressed file for gzip)."""
        try:
            return self._raw.tell()
        except (OSError, ValueError):
            return None

    def progress_position(self, spills_read):
        return self.position() if self.total_bytes else spills_read

    def may_wait(self):
        """True when reading on may have to wait for input that is not there yet: a pipe or a
        terminal with nothing to read at the moment. A file never waits."""
        if self._wait_fd is None:
            return False
        if getattr(self._stream, "has_line", None) and self._stream.has_line():
            return False
        try:
            readable, _, _ = select.select([self._wait_fd], [], [], 0)
        except (OSError, ValueError):
            return True
        return not readable

    def lines(self, max_line_bytes=DEFAULT_MAX_LINE_BYTES):
        """Yields (line number, line without its end of line) for every line that is not blank.

        A line longer than max_line_bytes yields an OverlongLine as soon as the limit is
        passed; the rest of it is read and dropped. A UTF-8 byte order mark at the start is
        skipped. Raises InputError when the input breaks off (truncated or corrupt gzip data,
        a read error), after every complete line before the break was yielded.
        """
        number = 0
        while True:
            number += 1
            line = self._read_line(number, max_line_bytes)
            if line is None:
                return
            if number == 1 and isinstance(line, bytes) and line.startswith(UTF8_BOM):
                line = line[len(UTF8_BOM):]
            if isinstance(line, OverlongLine):
                yield number, line
                if not self._skip_rest_of_line(number):
                    return
                continue
            if line and not line.isspace():   # blank lines are no spills
                yield number, line

    def _read_line(self, number, limit):
        """The next line without its end of line, an OverlongLine when it passes the limit, or
        None at the end."""
        pieces = []
        size = 0
        while True:
            piece = self._read_piece(number, min(_PIECE_BYTES, limit + 1 - size))
            if not piece:
                return _joined_without_end_of_line(pieces) if pieces else None
            pieces.append(piece)
            size += len(piece)
            if piece.endswith(b"\n"):
                return _joined_without_end_of_line(pieces)
            if size > limit:
                return OverlongLine(limit)

    def _skip_rest_of_line(self, number):
        """Drops the rest of an over-long line; False when the input ended inside it."""
        while True:
            piece = self._read_piece(number, _PIECE_BYTES)
            if not piece:
                return False
            if piece.endswith(b"\n"):
                return True

    def _read_piece(self, number, size):
        try:
            return self._stream.readline(size)
        except EOFError as error:
            raise InputError(f"{self.name}: the gzip data ends early (a truncated file?) "
                             f"in line {number}, after {number - 1} complete lines") from error
        except (gzip.BadGzipFile, zlib.error) as error:
            raise InputError(f"{self.name}: corrupt gzip data in line {number}: {error}") from error
        except OSError as error:
            raise InputError(f"{self.name}: read error in line {number}: "
                             f"{error.strerror or error}") from error

    def close(self):
        if self._owned:
            self._stream.close()
            if self._raw is not self._stream:
                self._raw.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _joined_without_end_of_line(pieces):
    """The pieces of a line joined, less the carriage returns and line feeds at its end: a
    line of many pieces is copied once, not joined and then stripped."""
    while pieces:
        last = pieces[-1].rstrip(b"\r\n")
        if last:
            pieces[-1] = last
            break
        pieces.pop()
    return b"".join(pieces) if len(pieces) != 1 else pieces[0]


class BlockReader:
    """A descriptor read in blocks of up to 1 MiB as they come (a pipe gives what it has, and
    the read waits only when it has nothing), with the lines cut from them: readline(size)
    as a buffered stream's.

    A pipe it reads from is widened to hold a block, so that the program writing into it
    can write a block at a time too.
    """

    def __init__(self, fd, block_bytes=_READ_BUFFER_BYTES):
        self._fd = fd
        self._block_bytes = block_bytes
        self._buffer = b""
        self._start = 0
        self._ended = False
        self._consumed = 0
        _widen_pipe(fd, block_bytes)

    def fileno(self):
        return self._fd

    def tell(self):
        """The bytes handed out so far."""
        return self._consumed

    def has_line(self):
        """True when a whole line has been read and not yet handed out (no read would wait)."""
        return self._buffer.find(b"\n", self._start) >= 0

    def readline(self, size):
        """The next line with its end of line, or its first `size` bytes; b"" at the end."""
        while True:
            end = self._buffer.find(b"\n", self._start, self._start + size)
            if end >= 0:
                return self._take(end + 1 - self._start)
            if len(self._buffer) - self._start >= size or self._ended:
                return self._take(min(size, len(self._buffer) - self._start))
            self._read_block()

    def _take(self, count):
        piece = self._buffer[self._start:self._start + count]
        self._start += count
        self._consumed += count
        return piece

    def _read_block(self):
        block = os.read(self._fd, self._block_bytes)
        if not block:
            self._ended = True
            return
        self._buffer = self._buffer[self._start:] + block
        self._start = 0


def _widen_pipe(fd, size):
    try:
        import fcntl  # pylint: disable=import-outside-toplevel
        if stat.S_ISFIFO(os.fstat(fd).st_mode):
            fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, size)
    except (ImportError, AttributeError, OSError):
        pass            # a pipe the system will not widen is read as it is


def _gzip_damage(path):
    """What gzip's own check finds wrong with a file's data (a CRC, a length, a broken
    stream), or "" when it passes or only ends early (a file cut short is as written up to
    there). Reading it again fails for no fault of the data: that passes too."""
    try:
        with gzip.open(path, "rb") as stream:
            while stream.read(_PIECE_BYTES):
                pass
    except (gzip.BadGzipFile, zlib.error) as error:
        return str(error)
    except (EOFError, OSError):
        pass
    return ""


def _fd_that_may_wait(stream):
    """The descriptor of a stream that is not a regular file (a pipe, a terminal), else None."""
    try:
        fd = stream.fileno()
        regular = stat.S_ISREG(os.fstat(fd).st_mode)
    except (OSError, ValueError, AttributeError):
        return None
    return None if regular else fd


def _regular_file_size(stream):
    try:
        info = os.fstat(stream.fileno())
    except (OSError, ValueError, AttributeError):
        return None
    return info.st_size if stat.S_ISREG(info.st_mode) and info.st_size > 0 else None
