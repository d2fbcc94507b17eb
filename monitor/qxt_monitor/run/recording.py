"""A run recorded into the registry at its end, and references taken from the registry.

The registry is `--registry DIR`, else QXT_REGISTRY, else the user's data folder; with
`--no-registry` nothing is recorded. At the start the registry is opened for writing and
the run noted as running there (so that it cannot be certified meanwhile); a registry that
cannot be written is said in one line then, and the run goes on. What the run reads is
hashed as it is read (a file in a thread of its own). At the end the output folder is
recorded as the run's bundle, whatever state the run ended in.
"""

import hashlib
import os
import re
import sys
from pathlib import Path

from qxt_monitor.quality.reference import FinishedRun
from qxt_monitor.registry import NothingToRecord, Recording, RegistryError, open_registry
from qxt_monitor.registry.backend import shown_location
from qxt_monitor.registry.bundle import value_digest
from qxt_monitor.registry.inputs import FileDigest, HashingStream, InputIdentity
from qxt_monitor.registry.location import registry_location
from qxt_monitor.registry.references import folder_reference, names_registry_run, registry_reference
from qxt_monitor.run.sources import BlockReader, SpillSource

URL_VARIABLE = "QXT_REGISTRY_URL"


class _HashedLines:
    """A source whose lines are hashed as `qxt-monitor generate` writes them (the sample run)."""

    def __init__(self, source, name):
        self._source = source
        self._digest = hashlib.sha256()
        self._size = 0
        self.name = name

    def __getattr__(self, attribute):
        return getattr(self._source, attribute)

    def lines(self, *args):
        for number, line in self._source.lines(*args):
            self._digest.update(line)
            self._digest.update(b"\n")
            self._size += len(line) + 1
            yield number, line

    def identity(self):
        return InputIdentity(self.name, self._digest.hexdigest(), self._size)


def load_reference(args, datacards):
    """The FinishedRun of --reference and what the bundle records of it, as (run, choice).

    A registry reference (run:N[/vV], latest-good) is read from its bundle, whose datacards
    the run's status carries on if the bundle's status.json does not say them. Raises
    OSError, ValueError or RegistryError.
    """
    if names_registry_run(args.reference):
        location = registry_location(args.registry)
        with open_registry(location) as registry:
            choice = registry_reference(registry, args.reference, value_digest(datacards))
        reference = FinishedRun.load(choice.folder, f"--reference {args.reference}")
        if choice.datacards is not None:
            reference.status.setdefault("datacards", choice.datacards)
        return reference, choice
    if Path(args.reference).resolve() == Path(args.out).resolve():
        raise ValueError(f"--reference {args.reference} is the output folder itself: "
                         "the run would overwrite its own reference")
    reference = FinishedRun.load(args.reference, "--reference")
    return reference, folder_reference(args.reference)


class RunRecorder:
    """Records one run into a registry; every failure is one line on the console."""

    def __init__(self, location, console, url=None):
        self.location = location
        self.console = console
        self.url = url                  # where the registry's pages are served, or None
        self.reference = None           # references.ReferenceChoice, or None
        self._identity = None
        self._digest = None             # the input file's FileDigest, while it hashes
        self._registry = None
        self._live_id = None
        self._number_noted = False

    @classmethod
    def for_args(cls, args, console):
        """The recorder of a run's options, or None for --no-registry."""
        if args.no_registry:
            return None
        url = args.registry_url or os.environ.get(URL_VARIABLE)
        if url and not re.match(r"https?://[^\s/]+", url):
            console.warn(f"{URL_VARIABLE} is not an http:// or https:// address, and is left out: {url!r}")
            url = None
        return cls(registry_location(args.registry), console, url)

    def watched(self, args, source):
        """The run's source, with what it reads hashed: returns the source to read from."""
        if args.spills is None:
            hashed = _HashedLines(source, f"the built-in sample run ({source.progress_total} spills)")
            self._identity = hashed.identity
            return hashed
        if args.spills == "-":
            source.close()
            # Read in blocks, as the source reads standard input, and hashed on the way.
            stream = HashingStream(BlockReader(sys.stdin.fileno()), "standard input")
            self._identity = stream.identity
            return SpillSource(stream, "standard input", owned=False)
        self._digest = FileDigest(args.spills)
        self._identity = self._digest.result
        return source

    def close(self):
        """Stops what is still going on for the run (the hashing of its input), and closes the
        registry; for a run that ends without being recorded too."""
        if self._digest is not None:
            self._digest.stop()
        self._close()

    def start(self, output_folder):
        """Opens the registry and notes the run as running; a failure is said, not raised."""
        try:
            self._registry = open_registry(self.location, writable=True)
            self._live_id = self._registry.note_live(Path(output_folder).resolve())
        except RegistryError as error:
            self._close()
            self.console.error(f"{error}: the run goes on, and is recorded at its end if the registry "
                               "can be written then")

    def note_run_number(self, run):
        """Notes the run's number in the registry once the first physics spill gave it, and
        gives the run the links to the registry's pages of its earlier versions and reference."""
        if self._number_noted or not run.counts.processed:
            return
        self._number_noted = True
        try:
            if self._live_id is not None:
                self._registry.set_live_run_number(self._live_id, run.run_number)
            if self.url:
                run.registry_links = self._links(run.run_number)
        except RegistryError as error:
            self.console.error(str(error))

    def _links(self, run_number):
        if self._registry is not None:
            versions = self._registry.versions(run_number)
        else:
            with open_registry(self.location) as reader:
                versions = reader.versions(run_number)
        reference = self.reference.description if self.reference else {}
        return {"url": self.url, "run": run_number, "versions": [row.version for row in versions],
                "reference": {"run": reference["run_number"], "version": reference["version"]}
                if reference.get("kind") == "run" else None}

    def record(self, run, output_folder, quality, datacards, window_spills):
        """Records the ended run; returns False when the registry could not take it."""
        try:
            identity = self._identity()
        except OSError as error:
            self.console.error(f"not recorded in the registry: cannot read the input again: "
                               f"{error.strerror or error}")
            self._close()
            return False
        recording = Recording(Path(output_folder), run.state, identity, dict(datacards), quality.settings.values,
                              window_spills, error=run.error,
                              reference=self.reference.description if self.reference else None,
                              reference_folder=self.reference.copy_folder if self.reference else None,
                              live_id=self._live_id)
        try:
            if self._registry is None:
                self._registry = open_registry(self.location, writable=True)
            recorded = self._registry.record(recording)
        except NothingToRecord as nothing:
            self.console.result(f"not recorded: {nothing}")
            self._end_live()
            return True
        except RegistryError as error:
            self.console.error(f"not recorded: {error}")
            self._end_live()
            return False
        finally:
            self._close()
        if recorded.new:
            self.console.result(f"recorded: run {recorded.label} in the registry {shown_location(self.location)}")
        else:
            self.console.result(f"recorded before: run {recorded.label} holds the same input, datacards and "
                                f"checks in the registry {shown_location(self.location)}")
        return True

    def _end_live(self):
        if self._registry is not None and self._live_id is not None:
            try:
                self._registry.end_live(self._live_id)
            except RegistryError:
                pass            # a dead monitor's note is cleared by the next writer
        self._live_id = None

    def _close(self):
        if self._registry is not None:
            self._registry.close()
            self._registry = None
