"""Reading spill lines and telling physics spills from the rest without parsing them."""

import gzip
import io

import pytest

from qxt_monitor.spills import daq_event_type, is_physics_spill, numbered_spill_lines, open_spill_source

EVENT_TYPES = [
    ("compact", b'{"daq_event_type":"physics_event","recon_events":[]}', "physics_event"),
    ("spaced", b'{ "daq_event_type" :  "physics_event" }', "physics_event"),
    ("not first key", b'{"run_number":1,"daq_event_type":"end_of_burst"}', "end_of_burst"),
    ("escaped", b'{"daq_event_type":"physics\\u005fevent"}', "physics_event"),
    ("missing", b'{"run_number":1}', None),
    ("not a text", b'{"daq_event_type":7}', None),
    ("broken json elsewhere", b'{"daq_event_type":"physics_event", "recon_events": [', "physics_event"),
]


@pytest.mark.parametrize("line, expected", [c[1:] for c in EVENT_TYPES], ids=[c[0] for c in EVENT_TYPES])
def test_daq_event_type_is_found_without_parsing(line, expected):
    assert daq_event_type(line) == expected


@pytest.mark.parametrize("event_type, physics", [
    ("physics_event", True),
    ("Physics_event", False),
    ("physics_event ", False),
    ("start_of_burst", False),
])
def test_only_the_exact_physics_type_counts_as_physics(event_type, physics):
    assert is_physics_spill(b'{"daq_event_type":"%s"}' % event_type.encode()) is physics


def test_blank_lines_are_skipped_and_numbers_are_file_lines():
    stream = io.BytesIO(b'{"a":1}\n\n   \r\n{"b":2}\r\n{"c":3}')
    assert list(numbered_spill_lines(stream)) == [(1, b'{"a":1}'), (4, b'{"b":2}'), (5, b'{"c":3}')]


@pytest.mark.parametrize("name, write", [
    ("run.jsonl", lambda path, data: path.write_bytes(data)),
    ("run.jsonl.gz", lambda path, data: path.write_bytes(gzip.compress(data))),
], ids=["plain", "gzip"])
def test_files_are_read_as_bytes_plain_or_gzip(tmp_path, name, write):
    path = tmp_path / name
    write(path, b'{"x":1}\n{"y":"\xc3\xa9"}\n')
    with open_spill_source(str(path)) as stream:
        assert [line for _, line in numbered_spill_lines(stream)] == [b'{"x":1}', b'{"y":"\xc3\xa9"}']
