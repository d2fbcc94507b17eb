"""`qxt-monitor run`: check everything, then monitor, publish, draw and serve.

Everything that can refuse the run (datacards, input, reducer, output folder, port) is
checked before the output folder is touched, so that a run that never starts leaves the
previous run's output as it was. Once the run has started it always ends by publishing
what was filled and a true final state in status.json.
"""

import gc
import time
from pathlib import Path

from qxt_monitor import exit_codes
from qxt_monitor.output.folder import OutputFolder, PublishError, check_output_folder
from qxt_monitor.quality.reference import REDUCER_FOLDER
from qxt_monitor.run.decoding import DecodingPipeline
from qxt_monitor.run.monitor_run import FAILED, FINISHED, MonitorRun, state_after_signal
from qxt_monitor.run.reducer import DatacardsError, Reducer, SpillDecoder, load_datacards
from qxt_monitor.run.signals import SignalGuard, StopRequested, exit_status
from qxt_monitor.run.sources import InputError, SpillSource
from qxt_monitor.sample.generator import SAMPLE_SEED, generate_run, spill_line
from qxt_monitor.serve.listener import DEFAULT_ADDRESS, DEFAULT_PORT, FolderServing, ServeError, is_loopback, open_listener

_WAIT_SECONDS = 0.2


class Refused(Exception):
    """The run cannot start; nothing was written."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


class SampleSource:
    """The built-in synthetic run, as a source of numbered lines; its progress is in spills."""

    name = "the built-in sample run"
    progress_unit = "spill"

    def __init__(self, n_spills):
        self.progress_total = n_spills

    def lines(self, _max_line_bytes=None):
        for number, spill in enumerate(generate_run(self.progress_total, SAMPLE_SEED), start=1):
            yield number, spill_line(spill).encode()

    @staticmethod
    def progress_position(spills_read):
        return spills_read

    @staticmethod
    def may_wait():
        return False

    def close(self):
        pass


class _Setup:
    """What a run needs, gathered before anything is written; released on every path."""

    def __init__(self):
        self.source = None
        self.reducer = None
        self.decoder = None
        self.listener = None
        self.quality = None

    def release(self):
        if self.listener is not None:
            self.listener.close()
        if self.reducer is not None:
            self.reducer.death()
        if self.source is not None:
            self.source.close()


def _run_quality(args):
    """The run's checks and window; raises OSError or ValueError for unusable options."""
    # pylint: disable=import-outside-toplevel
    from qxt_monitor.quality.settings import CheckSettings
    from qxt_monitor.quality.reference import FinishedRun
    from qxt_monitor.quality.run_quality import RunQuality
    settings = CheckSettings.load_or_defaults(args.checks)
    reference = None
    if args.reference is not None:
        if Path(args.reference).resolve() == Path(args.out).resolve():
            raise ValueError(f"--reference {args.reference} is the output folder itself: "
                             "the run would overwrite its own reference")
        reference = FinishedRun.load(args.reference, "--reference")
    return RunQuality(reference, settings, args.window)


def _check(args, setup):
    """Fills setup; raises Refused for anything that refuses the run."""
    try:
        setup.quality = _run_quality(args)
    except (OSError, ValueError) as error:
        raise Refused(str(error), exit_codes.USAGE) from error
    try:
        datacards = load_datacards(args.datacards)
        setup.source = SpillSource.open(args.spills) if args.spills else SampleSource(args.sample_spills)
    except (DatacardsError, InputError) as error:
        raise Refused(str(error), exit_codes.USAGE) from error
    try:
        setup.reducer = Reducer(datacards)
        setup.decoder = SpillDecoder()
    except ImportError as error:
        raise Refused(f"cannot load the reducer: {error}", exit_codes.USAGE) from error
    except (RuntimeError, ValueError, TypeError, SystemError) as error:
        raise Refused(f"the reducer refused the datacards: {error}", exit_codes.USAGE) from error
    try:
        check_output_folder(args.out)
    except PublishError as error:
        raise Refused(str(error), exit_codes.OUTPUT_FAILED) from error
    if _serving(args):
        try:
            setup.listener = open_listener(_address(args), _port(args))
        except ServeError as error:
            raise Refused(str(error), exit_codes.USAGE) from error


def _serving(args):
    return args.serve is not None or args.bind is not None


def _address(args):
    return args.bind if args.bind is not None else DEFAULT_ADDRESS


def _port(args):
    return args.serve if args.serve is not None else DEFAULT_PORT


def run_command(args, console):
    guard = SignalGuard().install()
    setup = _Setup()
    server = out = None
    try:
        try:
            _check(args, setup)
        except Refused as refusal:
            console.error(str(refusal))
            return refusal.status
        if guard.received is not None:
            console.error(f"{state_after_signal(guard.received)} before the run started")
            return exit_status(guard.received)
        out = OutputFolder(args.out)
        try:
            # An earlier run's own canvases would be taken for this run's.
            if not out.prepare(setup.reducer.initial_image.identifiers(), earlier_folders=[REDUCER_FOLDER]):
                console.warn("jsroot is not installed in web/node_modules; "
                             "the page will not draw (run scripts/bootstrap.sh)")
            if setup.listener is not None:
                server = _start_server(setup, out, args, console)
        except PublishError as error:
            console.error(str(error))
            return exit_codes.OUTPUT_FAILED
        except ServeError as error:
            console.error(str(error))
            return exit_codes.USAGE
        return _monitor_and_present(args, console, guard, setup, out, server)
    finally:
        if server is not None:
            server.stop()
        if out is not None:
            out.close()
        setup.release()
        console.close_progress()
        guard.ignore_from_now()


def _start_server(setup, out, args, console):
    listener, setup.listener = setup.listener, None
    server = FolderServing(listener, out.path, _address(args))
    console.result(f"serving {out.path} at {server.url}")
    if not is_loopback(server.address):
        console.error(f"warning: serving on {server.address} port {server.port}: "
                      "anyone who can reach this address can read the run")
    return server


def _monitor_and_present(args, console, guard, setup, out, server):
    run = MonitorRun(setup.reducer, out, console, stale_after=args.stale_after, quality=setup.quality)
    setup.reducer = None          # the run ends it (death) from now on
    console.detail(f"monitoring {setup.source.name} into {out.path}")
    # What was made so far (the modules, the reducer, the reference's canvases) lives for the
    # whole run: frozen, the collector's full collections no longer walk it every time.
    gc.freeze()
    status = _monitor(run, setup.source, setup.decoder, args, console, guard)
    _print_summary(run, setup.quality, out, console)
    if status != exit_codes.OK:
        return status
    if guard.received is not None:
        return exit_status(guard.received)
    pictures_ok = True
    if args.png is not False:
        window_files = [out.path / name for _, name in setup.quality.window_files]
        pictures_ok = _draw_pictures([*out.canvas_files, *window_files], out, args.png is True, console, guard)
        if guard.received is not None:
            return exit_status(guard.received)
    if server is not None:
        console.result(f"still serving at {server.url} (Ctrl-C to stop)")
        _wait_for_stop(guard)
    if args.fail_on and setup.quality.fails(args.fail_on):
        return exit_codes.QUALITY
    if run.counts.failed:
        return exit_codes.SPILLS_FAILED
    return exit_codes.OK if pictures_ok else exit_codes.OUTPUT_FAILED


def _monitor(run, source, decoder, args, console, guard):
    """Feeds the spills and ends the run; returns an exit status that ends the command, or OK."""
    state, error, status = FINISHED, None, exit_codes.OK
    try:
        run.start()
        with DecodingPipeline(decoder.decode, args.jobs, threads=decoder.threads) as pipeline:
            _feed_all(run, source, pipeline, args, console, guard)
    except StopRequested as stop:
        state, status = state_after_signal(stop.signum), exit_status(stop.signum)
    except InputError as failure:
        state, error, status = FAILED, str(failure), exit_codes.USAGE
    except PublishError as failure:
        console.close_progress()
        run.fail(str(failure))
        console.error(str(failure))
        return exit_codes.OUTPUT_FAILED
    except BaseException as failure:
        # A fault of the monitor itself: the state says so before the traceback is shown.
        console.close_progress()
        run.fail(f"{type(failure).__name__}: {failure}")
        raise
    console.close_progress()
    try:
        run.finish(state, error)
    except PublishError as failure:
        console.error(str(failure))
        return exit_codes.OUTPUT_FAILED
    if error is not None:
        console.error(error)
    elif state != FINISHED:
        console.error(state)
    return status


def _feed_all(run, source, pipeline, args, console, guard):
    """Reads, decodes ahead and feeds every spill in input order.

    A spill is fed as soon as the read-ahead is full, and at once when the input has nothing
    more to read for now, so that a spill that arrived live is never held back waiting for
    the next. Raises StopRequested for a stop signal (what was read ahead is dropped), and
    InputError when the input breaks off, after every spill read before the break was fed.
    """
    bar = console.progress(source.progress_total, source.progress_unit, "reading")

    def feed_next():
        run.feed(*pipeline.take())
        bar.move_to(source.progress_position(run.counts.read), run.counts.read)

    def feed_the_rest():
        while pipeline:
            # As between reads: a stop signal takes effect after the spill in hand.
            guard.raise_if_received()
            feed_next()

    try:
        for number, line in guard.interruptible_iteration(source.lines(args.max_line_bytes)):
            pipeline.add(number, line)
            while pipeline.full() or (pipeline and source.may_wait()):
                feed_next()
    except InputError:
        feed_the_rest()
        raise
    feed_the_rest()


def _print_summary(run, quality, out, console):
    for text in run.summary_lines() + quality.summary_lines():
        console.result(text)
    console.result(f"output: {out.path}")


def _draw_pictures(canvas_files, out, explicit, console, guard):
    """Draws the canvases; returns False only when the user asked for it and it failed."""
    from qxt_monitor.output.pictures import RenderStopped, RenderUnavailable, render_canvases  # pylint: disable=import-outside-toplevel
    files = [f.resolve() for f in canvas_files]
    console.warn(f"drawing the pictures of {len(files)} canvases with JSROOT ...")
    try:
        pictures = render_canvases(files, should_stop=lambda: guard.received is not None)
    except RenderStopped:
        return False
    except RenderUnavailable as error:
        (console.error if explicit else console.warn)(f"no pictures: {error}")
        return not explicit
    except RuntimeError as error:
        console.error(str(error))
        return False
    console.result(f"pictures: {len(pictures)} PNG files (and SVG) in {out.path}")
    return True


def _wait_for_stop(guard):
    while guard.received is None:
        time.sleep(_WAIT_SECONDS)
