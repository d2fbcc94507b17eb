"""Writing the output folder's files, at once or by a process of their own.

A publication replaces some twenty files, each atomically: written under a temporary name
and renamed over the old one. On ext4 a rename over an existing file also starts the
writeback of the new one (the file system's guard against empty files after a crash),
which makes each replacement cost about half a millisecond of system time, and a
millisecond or more of waiting on a busy disk. WriterProcess hands the files to a small
process of its own that writes them meanwhile, so the run goes on with the next spills. A
thread would not do: each of its system calls has to take the interpreter lock back from a
main thread that holds it almost all the time, and starved of it, the thread wrote slower
than the run published.

RunWriter, the writer of a run, writes the files of the folder's preparation at once and
hands them to a WriterProcess once the run starts (a run refused before it starts never
starts the process). All take the same calls and write in the order they
are given, so status.json, written after the canvases it names, never names a version whose
canvases are not there yet. A failed write raises PublishError: at once from Writer; from
WriterProcess at the next check() or flush() after the process reported it. The writers
write what they are given: every file is made before it is handed over.

`python -m qxt_monitor.output.writer` is the writing process: it reads requests from its
standard input and answers on its standard output, and ends at the end of its input.
"""

import contextlib
import locale
import os
import select
import struct
import subprocess
import sys
import threading

from qxt_monitor.toolenv import package_environment


class PublishError(RuntimeError):
    """The output folder cannot be used, or a file in it could not be written."""


def failure_reason(error):
    """What went wrong, in the system's words when it has them ("No space left on device")."""
    return getattr(error, "strerror", None) or str(error)


def _as_bytes(data):
    """Bytes as they are; text in the encoding open() writes text files in."""
    return data if isinstance(data, bytes) else data.encode(locale.getpreferredencoding(False))


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def write_atomically(path, data):
    """Writes bytes or text under a temporary name and renames it over path.

    Straight through the system calls: from a thread, each is a wait for the interpreter
    lock, and the io layers would add several more.
    """
    data = _as_bytes(data)
    tmp = f"{path}.tmp{os.getpid()}"
    try:
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
        try:
            _write_all(fd, data)
        finally:
            os.close(fd)
        os.replace(tmp, path)
    except BaseException:
        # A full disk or an interrupt must not leave the half-written file behind.
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise


def rewrite_in_place(path, data):
    """Writes bytes or text over the file at path, in the room of its old contents.

    For a full disk, where the temporary file of write_atomically finds no room: truncating
    the old file first frees its room for the new contents. A reader may meet the file half
    written meanwhile, and a failure leaves it so.
    """
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
    try:
        _write_all(fd, _as_bytes(data))
    finally:
        os.close(fd)


def append_text(path, text):
    """Appends text in one write, so that a reader sees whole rows."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o666)
    try:
        _write_all(fd, _as_bytes(text))
    finally:
        os.close(fd)


def _failure(path, error):
    return PublishError(f"cannot write {path}: {failure_reason(error)}")


class Writer:
    """Writes each file when asked."""

    @staticmethod
    def replace(path, data):
        """Replaces path atomically with data (bytes or text)."""
        try:
            write_atomically(path, data)
        except OSError as error:
            raise _failure(path, error) from error

    @staticmethod
    def append(path, text):
        try:
            append_text(path, text)
        except OSError as error:
            raise _failure(path, error) from error

    def check(self):
        """Every failure was raised already."""

    def flush(self):
        """Nothing is ever pending."""

    def settle(self):
        """Every file is written at once already."""

    def close(self):
        """Nothing to stop."""


# A request: what to do, the length of the path and of the data (both follow).
_REQUEST = struct.Struct("<cIQ")
_REPLACE, _APPEND, _FLUSH = b"R", b"A", b"F"
_FLUSHED = b"flushed"
_FAILED = b"failed "
_PIPE_BYTES = 1024 * 1024       # room in the pipe for a few refreshes
_BATCH_BYTES = 4 * 1024 * 1024  # requests read at once at most, when they wait
_STOP_SECONDS = 30


class WriterProcess:
    """Hands the files to the writing process, in the order asked.

    Every file is tried, also after one failed (a full disk may have room again); the first
    failure is kept and raised. The heartbeat thread writes too: a request goes into the
    pipe whole, under a lock. A slow disk fills the pipe, and then a call waits for it, so
    that nothing piles up in memory.
    """

    def __init__(self):
        # A session of its own: a Ctrl-C at the terminal is for the monitor, which then still
        # has files to write.
        self._process = subprocess.Popen(  # pylint: disable=consider-using-with
            [sys.executable, "-m", "qxt_monitor.output.writer"], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, bufsize=0, env=package_environment(), start_new_session=True)
        self._requests = self._process.stdin.fileno()
        _widen_pipe(self._requests)
        self._lock = threading.Lock()
        self._failure = None
        self._unflushed = False

    def replace(self, path, data):
        self._send(_REPLACE, path, _as_bytes(data))

    def append(self, path, text):
        self._send(_APPEND, path, _as_bytes(text))

    def _send(self, what, path, data=b""):
        with self._lock:
            self._unflushed = what != _FLUSH
            try:
                _send_request(self._requests, what, os.fsencode(str(path)), data)
            except OSError as error:
                raise PublishError(f"cannot write {path}: the writing process ended "
                                   f"({failure_reason(error)})") from error

    def check(self):
        """Raises the first failure the process reported so far."""
        replies = self._process.stdout
        while self._failure is None and select.select([replies], [], [], 0)[0]:
            if not self._read_reply():
                break
        self._raise_failure()

    def flush(self):
        """Waits until everything asked so far is written; raises the first failure."""
        if self._unflushed:
            self._send(_FLUSH, "")
            while self._read_reply() not in (_FLUSHED, b""):
                pass
        self._raise_failure()

    def _read_reply(self):
        """The next reply, noting a failure; b"" when the process has ended."""
        reply = self._process.stdout.readline().rstrip(b"\n")
        if not reply and self._failure is None:
            self._failure = PublishError("cannot write the output folder: the writing process ended")
        elif reply.startswith(_FAILED) and self._failure is None:
            self._failure = PublishError(reply[len(_FAILED):].decode(errors="replace"))
        return reply

    def _raise_failure(self):
        if self._failure is not None:
            raise self._failure

    def close(self):
        """Lets the process write what is pending and end; raises nothing."""
        process = self._process
        if process.poll() is None:
            with contextlib.suppress(OSError):
                process.stdin.close()
            try:
                process.wait(_STOP_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        process.stdout.close()


class RunWriter:
    """The writer of a run: a Writer until in_background(), then a WriterProcess (or still the
    Writer when no process can be started). Safe to call from several threads: a write at
    once and the switch exclude each other, so no write done at once can land after one
    the process made later."""

    def __init__(self):
        self._lock = threading.Lock()
        self._writer = Writer()
        self._settled = False

    def in_background(self):
        """From now on the files go to a writing process (unless settle() was called)."""
        with self._lock:
            if isinstance(self._writer, Writer) and not self._settled:
                with contextlib.suppress(OSError):
                    self._writer = WriterProcess()

    def settle(self):
        """Waits until every file asked for so far is written, and from now on writes each at
        once, so that a caller knows whether its next write is on disk. Raises the first
        failure of the writing process, after it has ended."""
        with self._lock:
            self._settled = True
            writer, self._writer = self._writer, Writer()
            try:
                writer.flush()
            finally:
                writer.close()

    def replace(self, path, data):
        with self._lock:
            self._writer.replace(path, data)

    def append(self, path, text):
        with self._lock:
            self._writer.append(path, text)

    def check(self):
        self._writer.check()

    def flush(self):
        self._writer.flush()

    def close(self):
        self._writer.close()


def _widen_pipe(fd):
    with contextlib.suppress(AttributeError, OSError):
        import fcntl  # pylint: disable=import-outside-toplevel
        fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, _PIPE_BYTES)


def _write_all_of(fd, pieces):
    """Writes the pieces in as few system calls as the pipe allows."""
    pieces = [memoryview(piece) for piece in pieces if piece]
    while pieces:
        written = os.writev(fd, pieces)
        while pieces and written >= len(pieces[0]):
            written -= len(pieces[0])
            pieces.pop(0)
        if written:
            pieces[0] = pieces[0][written:]


def _send_request(fd, what, name, data):
    _write_all_of(fd, [_REQUEST.pack(what, len(name), len(data)), name, data])


class _Reporter:
    """Tells the monitor of the first failure, one line on the replies."""

    def __init__(self, replies):
        self._replies = replies
        self._reported = False

    def failed(self, failure):
        if not self._reported:
            self._reported = True
            self.reply(_FAILED + str(failure).encode())

    def reply(self, line):
        self._replies.write(line + b"\n")
        self._replies.flush()


def _request_batches(fd):
    """Lists of (what, path as bytes, data): each time, every whole request that has come
    (up to _BATCH_BYTES), waiting for one when none has; ends at the end of the input (a
    request broken off, the monitor having ended in the middle of it, is dropped)."""
    pending = bytearray()
    ended = False
    while not ended:
        chunk = os.read(fd, _PIPE_BYTES)
        ended = not chunk
        pending += chunk
        while not ended and len(pending) < _BATCH_BYTES and select.select([fd], [], [], 0)[0]:
            chunk = os.read(fd, _PIPE_BYTES)
            ended = not chunk
            pending += chunk
        batch, used = _whole_requests(pending)
        del pending[:used]
        if batch:
            yield batch


def _whole_requests(buffer):
    """The whole requests at the start of buffer, and the bytes they take."""
    requests, offset = [], 0
    view = memoryview(buffer)
    while len(buffer) - offset >= _REQUEST.size:
        what, name_size, data_size = _REQUEST.unpack_from(buffer, offset)
        end = offset + _REQUEST.size + name_size + data_size
        if end > len(buffer):
            break
        name_start = offset + _REQUEST.size
        requests.append((what, bytes(view[name_start:name_start + name_size]),
                         bytes(view[name_start + name_size:end])))
        offset = end
    view.release()
    return requests, offset


def serve(requests_fd, replies):
    """The writing process: carries out requests until their end; reports on replies."""
    reporter = _Reporter(replies)
    for batch in _request_batches(requests_fd):
        for what, name, data in batch:
            if what == _FLUSH:
                reporter.reply(_FLUSHED)
                continue
            path = os.fsdecode(name)
            try:
                (append_text if what == _APPEND else write_atomically)(path, data)
            except OSError as error:
                reporter.failed(_failure(path, error))


if __name__ == "__main__":
    serve(sys.stdin.fileno(), sys.stdout.buffer)
