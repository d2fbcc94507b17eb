"""qxt_decode.DecodingPool seen from Python: results in order, and no way to crash, hang or
abort the program that uses it (closes from several threads, a failed start, fork(), the
interpreter's exit)."""
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

import pytest

from qxt_monitor.sample.generator import generate_spill

TEXT = json.dumps(generate_spill(random.Random(3), 1234, 7, 6))
FAILING_TEXTS = ["{not json", TEXT[:-1], '{"run_number": "7"}', "\ufeff" + TEXT,
                 b'{"daq_event_type": "\xff"}', '{"daq_event_type": "\ud800"}']
SANITIZED = bool(os.environ.get("QXT_SANITIZED"))


BIG_TEXT = json.dumps(generate_spill(random.Random(5), 1, 1, 1500))   # 4.6 MB


def fresh(text):
    """An equal text that nothing else refers to, for counting its references."""
    return (" " + text)[1:]


def outcome(decode, hooks, text):
    """The dump of what decode(text) gives, or the type and text of what it raises."""
    try:
        return hooks.proxy_dump(decode(text))
    except (RuntimeError, TypeError) as error:
        return type(error).__name__, str(error)


@pytest.mark.parametrize("threads", [1, 3])
def test_a_pool_gives_what_spill_from_json_gives_in_the_order_given(qxt_decode, hooks, threads):
    good = [json.dumps(generate_spill(random.Random(seed), 1, seed, 20)) for seed in range(6)]
    texts = [t for pair in zip(good, FAILING_TEXTS) for t in pair]
    pool = qxt_decode.DecodingPool(threads)
    tickets = [pool.submit(text) for text in texts]
    assert pool.pending == len(texts)
    got = [outcome(lambda _text, t=ticket: pool.take(t), hooks, None) for ticket in tickets]
    assert got == [outcome(qxt_decode.spill_from_json, hooks, text) for text in texts]
    assert pool.pending == 0


def test_a_pool_takes_only_texts_and_results_only_in_turn(qxt_decode):
    pool = qxt_decode.DecodingPool(2)
    with pytest.raises(TypeError, match="JSON text"):
        pool.submit(42)
    first, second = pool.submit(TEXT), pool.submit(TEXT)
    with pytest.raises(ValueError, match="out of turn"):
        pool.take(second)
    assert pool.take(first).GetSpill().GetSpillNumber() == 7
    assert pool.take(second).GetSpill().GetSpillNumber() == 7
    with pytest.raises(ValueError, match="out of turn"):
        pool.take(second + 1)       # nothing is pending
    with pytest.raises(ValueError, match="at least 1 thread"):
        qxt_decode.DecodingPool(0)


def test_closing_a_pool_drops_its_texts_and_refuses_more(qxt_decode):
    text = TEXT + "  "      # a fresh object that nothing else refers to
    before = sys.getrefcount(text)
    pool = qxt_decode.DecodingPool(2)
    for _ in range(5):
        pool.submit(text)
    assert sys.getrefcount(text) == before + 5, "each text is held while it is pending"
    pool.take(0)
    pool.close()
    assert (sys.getrefcount(text), pool.pending) == (before, 0)
    for refused in (lambda: pool.submit(text), lambda: pool.take(1)):
        with pytest.raises(ValueError, match="^the decoding pool is closed$"):
            refused()
    pool.close()            # once closed, closing again does nothing
    other = qxt_decode.DecodingPool(2)
    other.submit(text)
    del other               # dropped with texts pending: they are let go too
    assert sys.getrefcount(text) == before


def test_a_take_that_waits_when_another_thread_closes_the_pool_raises(qxt_decode):
    """A take waits without the interpreter lock; a close from another thread meanwhile ends
    it with ValueError, and the text goes with the close. A close that comes once the decode
    is over leaves the take its spill: it is tried again with a fresh pool, until one comes
    while the take waits."""
    text = fresh(BIG_TEXT)
    before = sys.getrefcount(text)
    for _attempt in range(20):
        pool = qxt_decode.DecodingPool(1)
        ticket = pool.submit(text)
        taken = []

        def take():
            try:
                taken.append(pool.take(ticket).GetSpill().GetSpillNumber())  # pylint: disable=cell-var-from-loop
            except ValueError as error:
                taken.append(str(error))

        taker = threading.Thread(target=take)
        taker.start()
        # Until the taker waits, a take out of turn is only that; then it is refused.
        seen_waiting = False
        while not seen_waiting and taker.is_alive():
            try:
                pool.take(ticket + 1)
            except ValueError as error:
                seen_waiting = "another thread is taking" in str(error)
        pool.close()
        taker.join()
        assert sys.getrefcount(text) == before
        if taken == ["the decoding pool is closed"]:
            break
        assert taken == [1]
    else:
        pytest.fail("no close came while a take waited, in 20 tries")


# The second of two closes let the texts go while the first still waited for the threads,
# which could still be reading them: heap-use-after-free in the copy of a text that a decode
# had just begun, a SIGSEGV in 3 of 3 optimised runs. Every close must return only once the
# pool's threads (the process's threads that are not Python's) are gone. A fresh process
# shows a crash as this test's failure.
CONCURRENT_CLOSES = r"""
import json, os, random, threading
import qxt_decode
from qxt_monitor.sample.generator import generate_spill

PF_EXITING = 0x4

def running(task):
    # A thread that was joined is exiting already (the kernel flags it so before it lets the
    # joiner go) but may stay listed for a while, the longer the busier the machine.
    try:
        with open(f"/proc/self/task/{task}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:
        return False
    return fields[0] not in ("Z", "X") and not int(fields[6]) & PF_EXITING

def threads_not_pythons():
    python = {thread.native_id for thread in threading.enumerate()}
    return [task for task in os.listdir("/proc/self/task") if int(task) not in python and running(task)]

text = json.dumps(generate_spill(random.Random(5), 1, 1, 1500))
for _ in range(5):
    pool = qxt_decode.DecodingPool(4)
    tickets = [pool.submit((" " + text)[1:]) for _ in range(8)]
    pool.take(tickets[0])               # the threads are at work
    start, end = threading.Barrier(4), threading.Barrier(4)
    left = []

    def close():
        start.wait()
        pool.close()
        left.append(len(threads_not_pythons()))
        end.wait()                      # no closer ends while another counts
    closers = [threading.Thread(target=close) for _ in range(4)]
    for closer in closers:
        closer.start()
    for closer in closers:
        closer.join()
    assert left == [0, 0, 0, 0] and pool.pending == 0, left
print("closed")
"""


def test_closes_from_several_threads_at_once_return_when_the_threads_have_stopped():
    done = subprocess.run([sys.executable, "-c", CONCURRENT_CLOSES], capture_output=True, text=True,
                          timeout=300, check=False)
    assert (done.returncode, done.stdout) == (0, "closed\n"), done.stderr[-3000:]


# Under a memory limit the tenth thread or so could not start and the program ended
# ("terminate called without an active exception", exit 134); `qxt-monitor run --jobs 1000`
# left status.json "running".
FAILED_START = r"""
import json, resource, sys
import qxt_decode
spare = 300 << 20
with open("/proc/self/statm") as statm:
    in_use = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (in_use + spare, resource.RLIM_INFINITY))
try:
    qxt_decode.DecodingPool(1000)
    print("started")
except RuntimeError as error:
    print(error)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
pool = qxt_decode.DecodingPool(2)
print(pool.take(pool.submit(sys.argv[1])).GetSpill().GetSpillNumber())
"""


@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer needs address space beyond any limit on it "
                                      "(the C++ test of the pool makes thread creation fail instead)")
def test_a_pool_whose_threads_cannot_all_start_is_a_clear_error():
    done = subprocess.run([sys.executable, "-c", FAILED_START, TEXT], capture_output=True, text=True,
                          timeout=60, check=False)
    assert done.returncode == 0, done.stderr
    first, then = done.stdout.splitlines()
    assert first.startswith("cannot start 1000 decoding threads: "), first
    assert then == "7"


# A child forked while the pool's threads held a lock inherited it locked: 9 of 790 children
# deadlocked in spill_from_json, and dropping the inherited pool waited for good for threads
# that are not in the child.
def test_a_child_forked_while_the_pool_is_busy_decodes_and_lets_the_pool_go(qxt_decode):
    texts = [BIG_TEXT[:len(BIG_TEXT) // 2].rsplit(', {"qxt_event"', 1)[0] + "]}"] * 6
    pool = qxt_decode.DecodingPool(4)
    children = []
    for _ in range(40):
        tickets = [pool.submit(text) for text in texts]
        pid = os.fork()
        if pid == 0:                        # the child: nothing past here may raise
            status = 1
            try:
                for text in texts[:3]:
                    qxt_decode.spill_from_json(text)
                try:
                    pool.submit(TEXT)
                except ValueError as error:
                    status = 0 if "child made by fork()" in str(error) else 2
                del pool                    # without waiting for threads that are not here
            finally:
                os._exit(status)            # pylint: disable=protected-access
        children.append(pid)
        for ticket in tickets:
            pool.take(ticket)
    assert wait_for(children, timeout=60) == [0] * len(children)


def wait_for(children, timeout):
    """The exit status of each child; one still running after the timeout is killed (-9)."""
    deadline = time.monotonic() + timeout
    statuses = {}
    while len(statuses) < len(children) and time.monotonic() < deadline:
        for pid in children:
            if pid not in statuses:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    statuses[pid] = os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    for pid in children:
        if pid not in statuses:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            statuses[pid] = -9
    return [statuses[pid] for pid in children]


# A daemon thread inside pool.take() or spill_from_json() when the interpreter exits: CPython
# ends such a thread with pthread_exit when it asks for the interpreter lock back, and the
# forced unwind passed through a noexcept destructor: abort, exit 134, in 12 of 13 runs.
# The finalisation is held open for a while by the finaliser of an object that only the
# collector reaches, which the main thread runs after daemon threads are told to end, so that
# the daemon's call ends meanwhile (with the collector off until then, the daemon's own
# allocations cannot run it earlier). The daemon's objects are never freed: the sanitizer
# build's leak report is left out.
AT_EXIT = r"""
import gc, json, os, random, sys, threading, time
gc.disable()
import qxt_decode
from qxt_monitor.sample.generator import generate_spill
text = json.dumps(generate_spill(random.Random(5), 1, 1, 300))
pool = qxt_decode.DecodingPool(1)

def decode_forever():
    while True:
        qxt_decode.spill_from_json(text)

def take_forever():
    while True:
        pool.take(pool.submit(text))

def close_forever():
    while True:
        qxt_decode.DecodingPool(1).close()

target = {"spill_from_json": decode_forever, "take": take_forever, "close": close_forever}[sys.argv[1]]
threading.Thread(target=target, daemon=True).start()
time.sleep(0.2)

class HeldFinalisation:
    def __del__(self, sleep=time.sleep, write=os.write):
        write(1, b"held\n")
        sleep(1.0)

held = HeldFinalisation()
held.cycle = held
del held
print("exiting")
"""


@pytest.mark.parametrize("entry", ["spill_from_json", "take", "close"])
def test_a_daemon_thread_inside_a_call_at_interpreter_exit_ends_quietly(entry):
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    for _ in range(2):
        done = subprocess.run([sys.executable, "-c", AT_EXIT, entry], capture_output=True,
                              text=True, timeout=120, check=False, env=env)
        assert (done.returncode, done.stdout) == (0, "exiting\nheld\n"), done.stderr[-2000:]
