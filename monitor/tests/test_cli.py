"""The command line: usage errors, help, version, verbosity, progress and pipes."""

import argparse
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import termios

import pytest

from monitor_runs import monitor_environment, run_monitor
from qxt_monitor import __version__
from qxt_monitor.cli import build_parser

USAGE_ERRORS = [
    ("port above the range", ["run", "--serve", "70000"], "port 70000 is out of range"),
    ("negative port", ["run", "--serve", "-1"], "port -1 is out of range"),
    ("port not a number", ["run", "--serve", "web"], "not a port number"),
    ("negative generate count", ["generate", "-3"], "must be 0 or more, not -3"),
    ("negative sample spills", ["run", "--sample-spills", "-1"], "must be 0 or more, not -1"),
    ("negative events per spill", ["generate", "3", "--events-per-spill", "-2"], "must be 0 or more, not -2"),
    ("zero line limit", ["run", "--max-line-bytes", "0"], "must be at least 1 byte"),
    ("line limit not a size", ["run", "--max-line-bytes", "lots"], "not a size"),
    ("no decoding thread", ["run", "--jobs", "0"], "must be 1 or more, not 0"),
    ("more decoding threads than the bound", ["run", "--jobs", "1000"], "must be 64 or less, not 1000"),
    ("quiet and verbose", ["run", "-q", "-v"], "not allowed with argument"),
]


@pytest.mark.parametrize("args, message", [c[1:] for c in USAGE_ERRORS], ids=[c[0] for c in USAGE_ERRORS])
def test_bad_arguments_are_usage_errors_not_tracebacks(tmp_path, args, message):
    result = run_monitor(*args, cwd=tmp_path)
    stderr = result.stderr.decode()
    assert result.returncode == 2, stderr
    assert message in stderr and "Traceback" not in stderr
    assert list(tmp_path.iterdir()) == [], "nothing is written"


@pytest.mark.parametrize("text, size", [("1048576", 1048576), ("512K", 512 * 1024), ("256M", 256 * 1024 ** 2),
                                        ("1G", 1024 ** 3), ("64MiB", 64 * 1024 ** 2)])
def test_line_limit_takes_binary_size_suffixes(text, size):
    args = build_parser().parse_args(["run", "--max-line-bytes", text])
    assert args.max_line_bytes == size


def test_version_is_printed():
    result = run_monitor("--version")
    assert result.returncode == 0
    assert result.stdout.decode().strip() == f"qxt-monitor {__version__}"


def every_option(parser):
    for action in parser._actions:  # pylint: disable=protected-access
        if isinstance(action, argparse._SubParsersAction):  # pylint: disable=protected-access
            for name, sub in action.choices.items():
                yield from ((f"{name} {option}", help_text) for option, help_text in every_option(sub))
        elif not isinstance(action, argparse._HelpAction):  # pylint: disable=protected-access
            yield (action.option_strings or [action.dest])[0], action.help


def test_every_option_has_help_text():
    missing = [option for option, help_text in every_option(build_parser()) if not help_text]
    assert missing == []


def test_run_help_lists_the_exit_codes():
    result = run_monitor("run", "--help")
    text = result.stdout.decode()
    assert result.returncode == 0
    codes = re.findall(r"^  (\d\S*) ", text.split("exit status:", 1)[1], re.MULTILINE)
    assert codes == ["0", "1", "2", "3", "4", "128+N"]
    assert all(code in text for code in ("130 Ctrl-C", "143 SIGTERM", "129 SIGHUP"))


def test_generate_into_a_pipe_that_closes_ends_quietly():
    command = [sys.executable, "-m", "qxt_monitor", "generate", "2000"]
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=monitor_environment()) as process:
        first = process.stdout.readline()
        process.stdout.close()           # as `| head -1` does
        stderr = process.stderr.read().decode()
        process.wait(timeout=120)
    assert first.startswith(b"{")
    assert stderr == ""
    assert process.returncode == 0


VERBOSITY = [
    ("quiet", ["-q"], {"spills read:"}, {"line 3:", "refresh 1 at spill", "drawing the pictures"}),
    ("normal", [], {"spills read:", "line 3:", "drawing the pictures"}, {"refresh 1 at spill"}),
    ("verbose", ["-v"], {"spills read:", "line 3:", "refresh 1 at spill", "monitoring"}, set()),
]


@pytest.mark.parametrize("flags, shown, hidden", [c[1:] for c in VERBOSITY], ids=[c[0] for c in VERBOSITY])
def test_verbosity_chooses_what_is_said(reducer_module, spill_file, tmp_path, flags, shown, hidden):
    lines = spill_file.read_text().splitlines()
    lines[2] = "{broken"
    spill_file.write_text("\n".join(lines) + "\n")
    result = run_monitor("run", spill_file, "--out", tmp_path / "out", *flags)
    said = result.stdout.decode() + result.stderr.decode()
    assert result.returncode == 1, said
    assert {text for text in shown if text not in said} == set()
    assert {text for text in hidden if text in said} == set()


def run_on_a_terminal(args, timeout=120):
    """Runs the monitor with stderr on a pseudo terminal; returns what it wrote there."""
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
    with subprocess.Popen([sys.executable, "-m", "qxt_monitor", *map(str, args)], stdout=subprocess.PIPE,
                          stderr=follower, env=monitor_environment()) as process:
        os.close(follower)
        written = b""
        while True:
            ready, _, _ = select.select([leader], [], [], timeout)
            if not ready:
                break
            try:
                chunk = os.read(leader, 65536)
            except OSError:      # the terminal closed with the process
                break
            if not chunk:
                break
            written += chunk
        process.wait(timeout=timeout)
    os.close(leader)
    return written.decode(errors="replace")


def test_progress_of_a_file_shows_its_size_as_the_total(reducer_module, spill_file, tmp_path):
    pytest.importorskip("tqdm")
    from tqdm import tqdm  # pylint: disable=import-outside-toplevel
    shown = run_on_a_terminal(["run", spill_file, "--out", tmp_path / "out", "--no-png"])
    total = tqdm.format_sizeof(spill_file.stat().st_size, divisor=1024)
    assert f"/{total}" in shown, shown
    assert "reading:" in shown and "%|" in shown


def test_progress_is_not_shown_with_quiet_or_without_a_terminal(reducer_module, spill_file, tmp_path):
    shown = run_on_a_terminal(["run", spill_file, "--out", tmp_path / "out", "--no-png", "-q"])
    assert "%|" not in shown
    result = run_monitor("run", spill_file, "--out", tmp_path / "out2", "--no-png")
    assert "%|" not in result.stderr.decode()
