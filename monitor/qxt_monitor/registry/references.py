"""Run versions named on the command line, and references chosen from the registry.

  RUN or RUN/vV          a run's current version, or version V (`runs show`, `runs certify`)
  run:RUN or run:RUN/vV  `--reference`: that run version's bundle
  latest-good            `--reference`: the newest finished run certified good with the
                         same datacards as the run being checked
"""

import re
from dataclasses import dataclass
from pathlib import Path

from qxt_monitor.registry import bundle as bundles
from qxt_monitor.registry.backend import RegistryError

LATEST_GOOD = "latest-good"
RUN_PREFIX = "run:"
_RUN_VERSION = re.compile(r"(\d+)(?:/v?(\d+))?")


def parse_run_version(text):
    """(run number, version or None) of "RUN" or "RUN/vV"; raises ValueError."""
    match = _RUN_VERSION.fullmatch(text.strip())
    if match is None:
        raise ValueError(f"not a run: {text!r} (write RUN or RUN/vV, e.g. 1234 or 1234/v2)")
    version = int(match.group(2)) if match.group(2) is not None else None
    if version is not None and version < 1:
        raise ValueError(f"{text!r}: versions start at 1")
    return int(match.group(1)), version


def names_registry_run(reference):
    """Whether a --reference value names a registry run rather than a folder."""
    return reference == LATEST_GOOD or reference.startswith(RUN_PREFIX)


@dataclass
class ReferenceChoice:
    """A reference run: the folder its canvases are read from, and what the bundle records."""
    folder: Path
    description: dict
    datacards: dict = None              # the reference's datacards, when the registry has them
    copy_folder: Path = None            # a folder outside the registry, copied into the bundle


def registry_reference(registry, reference, datacards_sha256):
    """The ReferenceChoice of "run:N[/vV]" or "latest-good"; raises RegistryError or ValueError."""
    if reference == LATEST_GOOD:
        row = registry.latest_good(datacards_sha256)
        if row is None:
            raise RegistryError(f"no finished run is certified good with these datacards in the registry "
                                f"{registry}: there is no latest-good reference")
    else:
        run_number, version = parse_run_version(reference[len(RUN_PREFIX):])
        row = registry.run(run_number, version)
    folder = registry.bundle_folder(row)
    try:
        datacards = bundles.read_json(folder / bundles.DATACARDS)
    except (OSError, ValueError) as error:
        raise RegistryError(f"cannot read the datacards of run {row.label} in {folder}: {error}") from error
    description = {"kind": "run", "run_id": row.id, "run_number": row.run_number, "version": row.version,
                   "label": row.label, "sha256": row.bundle_sha256}
    return ReferenceChoice(folder / bundles.OUTPUT, description, datacards)


def folder_reference(folder):
    """The ReferenceChoice of a reference folder (an output folder outside the registry)."""
    folder = Path(folder)
    names = bundles.reference_files(folder)
    try:
        digest = bundles.folder_digest(folder, names)
    except OSError as error:
        raise ValueError(f"cannot read the reference {folder}: {error.strerror or error}") from error
    description = {"kind": "folder", "path": str(folder.resolve()), "label": str(folder), "sha256": digest}
    return ReferenceChoice(folder, description, copy_folder=folder)
