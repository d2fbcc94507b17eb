"""Reading spills: one JSON document per line, from a file, a gzip file or stdin.

Lines stay bytes: the reducer parses the text itself (its fast path), so the monitor never
decodes a whole spill.
"""

import gzip
import json
import re
import sys

# The spill's own type sits at the top level of the document; nested records in a spill do
# not carry this key, so the first occurrence is the spill's.
_EVENT_TYPE = re.compile(rb'"daq_event_type"\s*:\s*"((?:[^"\\]|\\.)*)"')

PHYSICS_EVENT = "physics_event"


def open_spill_source(source):
    """A binary stream for a path ('-' is stdin; a name ending in .gz is decompressed on the fly).

    Raises OSError when the file cannot be opened.
    """
    if source == "-":
        return sys.stdin.buffer
    if str(source).endswith(".gz"):
        return gzip.open(source, "rb")
    return open(source, "rb")


def numbered_spill_lines(stream):
    """Yields (line number, line without its end of line) for every line that is not blank."""
    for number, line in enumerate(stream, start=1):
        text = line.rstrip(b"\r\n")
        if text.strip():
            yield number, text


def daq_event_type(line):
    """The "daq_event_type" text of a spill line, or None when the line has none.

    Only the key is looked at, so a line that is not valid JSON elsewhere still yields it;
    whether the spill is valid is the reducer's verdict.
    """
    match = _EVENT_TYPE.search(line)
    if match is None:
        return None
    try:
        return json.loads(b'"' + match.group(1) + b'"')
    except ValueError:
        return None


def is_physics_spill(line):
    """True when the reducer will fill histograms from this spill (the type matches exactly)."""
    return daq_event_type(line) == PHYSICS_EVENT
