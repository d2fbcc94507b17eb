"""`qxt-monitor run`: check everything, then monitor, publish, draw and serve.

Everything that can refuse the run (datacards, input, reducer, output folder, port) is
checked before the output folder is touched, so that a run that never starts leaves the
previous run's output as it was. Once the run has started it always ends by publishing
what was filled and a true final state in status.json.
"""

import gc
import time

from qxt_monitor import exit_codes
from qxt_monitor.output.folder import OutputFolder, PublishError, check_output_folder
from qxt_monitor.quality.reference import REDUCER_FOLDER
from qxt_monitor.registry import RegistryError
from qxt_monitor.run.decoding import DecodingPipeline, decoding_pool, spill_decoder
from qxt_monitor.run.monitor_run import MonitorRun, StatusNotWritten, state_after_signal
from qxt_monitor.run.recording import RunRecorder, load_reference
from qxt_monitor.run.reducer import DatacardsError, Reducer, load_datacards
from qxt_monitor.run.signals import SignalGuard, StopRequested, exit_status
from qxt_monitor.run.sources import DamagedInput, InputError, SpillSource
from qxt_monitor.sample.generator import SAMPLE_SEED, generate_run, spill_line
from qxt_monitor.serve.listener import DEFAULT_ADDRESS, DEFAULT_PORT, FolderServing, ServeError, is_loopback, open_listener
from qxt_monitor.states import FAILED, FINISHED

_WAIT_SECONDS = 0.2
# What the page posts: a shifter's acknowledgement of an alarm, kept in the output folder.
POST_ROUTES = {"/acknowledge": "qxt_monitor.serve.acknowledgements:acknowledge"}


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
        self.decoding = None
        self.listener = None
        self.quality = None
        self.datacards = None
        self.recorder = None

    def release(self):
        if self.recorder is not None:
            self.recorder.close()
        if self.listener is not None:
            self.listener.close()
        if self.decoding is not None:
            self.decoding.close()
        if self.reducer is not None:
            self.reducer.death()
        if self.source is not None:
            self.source.close()


def _run_quality(args, setup):
    """The run's checks and window, and the reference's record for the registry; raises
    OSError, ValueError or RegistryError for unusable options."""
    # pylint: disable=import-outside-toplevel
    from qxt_monitor.quality.settings import CheckSettings
    from qxt_monitor.quality.run_quality import RunQuality
    settings = CheckSettings.load_or_defaults(args.checks)
    reference = None
    if args.reference is not None:
        reference, choice = load_reference(args, setup.datacards)
        if setup.recorder is not None:
            setup.recorder.reference = choice
    return RunQuality(reference, settings, args.window)


def _check(args, setup, console):
    """Fills setup; raises Refused for anything that refuses the run."""
    setup.recorder = RunRecorder.for_args(args, console)
    try:
        setup.datacards = load_datacards(args.datacards)
    except DatacardsError as error:
        raise Refused(str(error), exit_codes.USAGE) from error
    try:
        setup.quality = _run_quality(args, setup)
    except (OSError, ValueError, RegistryError) as error:
        raise Refused(str(error), exit_codes.USAGE) from error
    try:
        setup.source = SpillSource.open(args.spills) if args.spills else SampleSource(args.sample_spills)
    except InputError as error:
        raise Refused(str(error), exit_codes.USAGE) from error
    try:
        setup.reducer = Reducer(setup.datacards)
    except ImportError as error:
        raise Refused(f"cannot load the reducer: {error}", exit_codes.USAGE) from error
    except (RuntimeError, ValueError, TypeError, SystemError) as error:
        raise Refused(f"the reducer refused the datacards: {error}", exit_codes.USAGE) from error
    try:
        setup.decoding = decoding_pool(args.jobs)
    except ImportError as error:
        raise Refused(f"cannot load the decoder: {error}", exit_codes.USAGE) from error
    except RuntimeError as error:
        # The system's limits on threads or address space; fewer --jobs may do.
        raise Refused(f"--jobs {args.jobs}: {error}", exit_codes.USAGE) from error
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
            # Nothing is written yet, so a stop signal may end the checks anywhere: opening
            # a FIFO of spills waits for its writer, which may never come.
            with guard.interruptible():
                _check(args, setup, console)
        except Refused as refusal:
            console.error(str(refusal))
            return refusal.status
        except StopRequested:
            pass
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
        if setup.recorder is not None:
            setup.recorder.start(out.path)
            setup.source = setup.recorder.watched(args, setup.source)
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
    server = FolderServing(listener, out.path, _address(args), post_routes=POST_ROUTES)
    console.result(f"serving {out.path} at {server.url}")
    if not is_loopback(server.address):
        console.error(f"warning: serving on {server.address} port {server.port}: "
                      "anyone who can reach this address can read the run")
    return server


def _monitor_and_present(args, console, guard, setup, out, server):
    run = MonitorRun(setup.reducer, out, console, stale_after=args.stale_after, quality=setup.quality,
                     vouch_for_failed_line=getattr(setup.source, "vouch_for_failed_line", None))
    setup.reducer = None          # the run ends it (death) from now on
    console.detail(f"monitoring {setup.source.name} into {out.path}")
    # What was made so far (the modules, the reducer, the reference's canvases) lives for the
    # whole run: frozen, the collector's full collections no longer walk it every time.
    gc.freeze()
    status = _monitor(run, setup.source, setup.decoding, args, console, guard, setup.recorder)
    _print_summary(run, setup.quality, out, console)

    def recorded():
        """Records the run as it ended; False when the registry could not take it."""
        if setup.recorder is None:
            return True
        return setup.recorder.record(run, out.path, setup.quality, setup.datacards, args.window)

    if status != exit_codes.OK:
        recorded()
        return status
    if guard.received is not None:
        recorded()
        return exit_status(guard.received)
    pictures_ok = True
    if args.png is not False:
        window_files = [out.path / name for _, name in setup.quality.window_files]
        pictures_ok = _draw_pictures([*out.canvas_files, *window_files], out, args.png is True, console, guard)
        if guard.received is not None:
            recorded()
            return exit_status(guard.received)
    recorded_ok = recorded()
    if server is not None:
        console.result(f"still serving at {server.url} (Ctrl-C to stop)")
        _wait_for_stop(guard)
    if args.fail_on and setup.quality.fails(args.fail_on):
        return exit_codes.QUALITY
    if run.counts.failed:
        return exit_codes.SPILLS_FAILED
    return exit_codes.OK if pictures_ok and recorded_ok else exit_codes.OUTPUT_FAILED


def _monitor(run, source, decoding, args, console, guard, recorder=None):
    """Feeds the spills and ends the run; returns an exit status that ends the command, or OK."""
    state, error, status = FINISHED, None, exit_codes.OK
    try:
        run.start()
        with DecodingPipeline(decoding, args.jobs, decode=spill_decoder()) as pipeline:
            _feed_all(run, source, pipeline, args, console, guard, recorder)
    except StopRequested as stop:
        state, status = state_after_signal(stop.signum), exit_status(stop.signum)
    except InputError as failure:
        state, error, status = FAILED, str(failure), exit_codes.USAGE
    except PublishError as failure:
        console.close_progress()
        console.error(str(failure))
        _fail(run, str(failure), console)
        return exit_codes.OUTPUT_FAILED
    except BaseException as failure:
        # A fault of the monitor itself: the state says so before the traceback is shown.
        console.close_progress()
        _fail(run, f"{type(failure).__name__}: {failure}", console)
        raise
    console.close_progress()
    try:
        run.finish(state, error)
    except PublishError as failure:
        console.error(str(failure))
        if isinstance(failure, StatusNotWritten):
            console.error(failure.note())
        return exit_codes.OUTPUT_FAILED
    if error is not None:
        console.error(error)
    elif state != FINISHED:
        console.error(state)
    return status


def _fail(run, error, console):
    """Ends a run that cannot go on; says so when even its final state could not be written."""
    try:
        run.fail(error)
    except StatusNotWritten as failure:
        console.error(failure.note())


def _feed_all(run, source, pipeline, args, console, guard, recorder=None):
    """Reads, decodes ahead and feeds every spill in input order.

    A spill is fed as soon as the read-ahead is full, and at once when the input has nothing
    more to read for now, so that a spill that arrived live is never held back waiting for
    the next; what the run has not yet published is published then too. Raises
    StopRequested for a stop signal (what was read ahead is dropped), InputError when the
    input breaks off, after every spill read before the break was fed, and DamagedInput at
    the first line of damaged input (what was read after it is dropped).
    """
    bar = console.progress(source.progress_total, source.progress_unit, "reading")

    def feed_next():
        run.feed(*pipeline.take())
        bar.move_to(source.progress_position(run.counts.read), run.counts.read)
        if recorder is not None:
            recorder.note_run_number(run)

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
            if not pipeline and source.may_wait():
                run.publish_pending()
    except DamagedInput:
        raise
    except InputError:
        feed_the_rest()
        raise
    feed_the_rest()


def _print_summary(run, quality, out, console):
    for text in run.summary_lines() + quality.summary_lines():
        console.result(text)
    console.result(f"output: {out.path}")


def _draw_pictures(canvas_files, out, explicit, console, guard):
    """Draws the canvases; returns False when the user asked for it and it failed, or it stopped."""
    from qxt_monitor.output.pictures import draw_pictures  # pylint: disable=import-outside-toplevel
    console.warn(f"drawing the pictures of {len(canvas_files)} canvases with JSROOT ...")
    return draw_pictures(canvas_files, out.path, explicit, console, should_stop=lambda: guard.received is not None)


def _wait_for_stop(guard):
    while guard.received is None:
        time.sleep(_WAIT_SECONDS)
