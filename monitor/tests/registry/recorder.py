"""A recorder process for the registry's fault tests: records one output folder over and over.

  python recorder.py REGISTRY OUTPUT_FOLDER SPILLS COUNT TAG

Each recording gets an input of its own (TAG and the iteration), so each is a new version of
the run. It prints "ready" once imported, then "recorded RUN/vV" after every commit, and on
a registry error the one line of the error, exiting 3.
"""

import json
import sys
from pathlib import Path

from qxt_monitor.quality.settings import CheckSettings
from qxt_monitor.run.reducer import DEFAULT_DATACARDS
from qxt_monitor.registry import Recording, RegistryError, open_registry
from qxt_monitor.registry.inputs import InputIdentity, file_identity


def main(registry_folder, output_folder, spills, count, tag):
    spills_identity = file_identity(spills)
    state = json.loads((Path(output_folder) / "status.json").read_text())["state"]
    print("ready", flush=True)
    try:
        with open_registry(registry_folder, writable=True) as registry:
            for iteration in range(int(count)):
                identity = InputIdentity(spills_identity.name, f"{tag}-{iteration}-{spills_identity.sha256}",
                                         spills_identity.bytes)
                recorded = registry.record(Recording(Path(output_folder), state, identity, dict(DEFAULT_DATACARDS),
                                                     CheckSettings().values, 20))
                print(f"recorded {recorded.label}", flush=True)
    except RegistryError as error:
        print(error, flush=True)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
