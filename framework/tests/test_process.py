"""process(): every representation of a spill, the refused ones, and what comes back."""
import gc
import json
import subprocess
import sys
import weakref

import pytest

from conftest import canvases, data_proxy, histogram, particle, spill

DISALLOWED = "DisallowedConverter::convert: Attempt to make disallowed conversion between types"
LAZY = "PyObjectWrapper::unwrap_pyobject: Failed to do the lazy conversion"
NOT_A_TYPE = "PyObjectWrapper::lazy_unwrap: Could not parse PyObject as a valid data type"


def representations(ROOT):
    text = json.dumps(spill())
    return {
        "dict": lambda: spill(),
        "str": lambda: text,
        "bytes": lambda: text.encode(),
        "capsule": lambda: ROOT.ZOLT.JsonCapsule(text),
        "Data proxy": lambda: data_proxy(text),
    }


@pytest.mark.parametrize("kind", ["dict", "str", "bytes", "capsule", "Data proxy"])
def test_every_representation_is_processed(ROOT, reducer, kind):
    event = representations(ROOT)[kind]()
    result = reducer.process(event)
    assert result.Class_Name() == "ZOLT::ImageData"
    assert result.GetEventType() == "physics_event"
    image = result.GetImage()
    assert (image.GetRunNumber(), image.GetSpillNumber()) == (1234, 7)
    assert [w.GetIdentifier() for w in image.GetCanvasWrappers()] == [
        "QXT_occupancy_xz", "QXT_occupancy_yz", "QXT_profile_xy", "QXT_profile_z",
        "QXT_range", "QXT_total_charge", "QXT_charge_ratio", "QXT_chi2_density"]
    assert histogram(result, 4, "range_primary").GetEntries() == 1
    assert histogram(result, 4, "range_secondary").GetEntries() == 1
    texts = [o for o in canvases(result)[4].GetListOfPrimitives() if o.ClassName() == "TText"]
    assert texts[0].GetTitle() == "Match eff.: 1.000"


def test_every_representation_fills_the_same_histograms(module, ROOT, cards):
    contents = []
    for kind, make in representations(ROOT).items():
        r = module.ReduceCppQXTPlot()
        r.birth(cards)
        result = r.process(make())
        h = histogram(result, 0, "occupancy_xz")
        contents.append([h.GetBinContent(i) for i in range(h.GetNcells())])
    assert all(c == contents[0] for c in contents)


def test_keyword_data_works_like_the_position(reducer):
    assert reducer.process(data=spill(number=9)).GetImage().GetSpillNumber() == 9


@pytest.mark.parametrize("args, kwargs", [((), {}), ((1, 2), {}), ((), {"event": {}})],
                         ids=["missing", "two", "wrong keyword"])
def test_argument_errors_come_from_the_parser(reducer, args, kwargs):
    with pytest.raises(TypeError):
        reducer.process(*args, **kwargs)


@pytest.mark.parametrize("record", ["JobHeaderData", "JobFooterData", "RunHeaderData",
                                    "RunFooterData", "ImageData"])
def test_header_footer_and_image_records_are_refused(ROOT, reducer, record):
    before = reducer.process(spill(number=1))
    with pytest.raises(RuntimeError, match="^" + DISALLOWED + "$"):
        reducer.process(getattr(ROOT.ZOLT, record)())
    after = reducer.process({"daq_event_type": "end_of_burst"})
    assert after.GetImage().GetSpillNumber() == before.GetImage().GetSpillNumber() == 1


def test_proxies_of_other_classes_and_null_proxies_fail_the_lazy_conversion(ROOT, reducer):
    for proxy in (ROOT.ZOLT.Spill(), ROOT.ZOLT.Image(), ROOT.MakeNullPointer(ROOT.ZOLT.Data)):
        with pytest.raises(RuntimeError, match="^" + LAZY + "$"):
            reducer.process(proxy)


def lying(base, name):
    """A Python subclass of a bound class whose Class_Name claims another class."""
    return type("Lying" + base.__name__, (base,), {"Class_Name": lambda self: name})


LIARS = {
    "ImageData claiming Data": lambda ROOT: lying(ROOT.ZOLT.ImageData, "ZOLT::Data")(),
    "TH1F claiming Data": lambda ROOT: lying(ROOT.TH1F, "ZOLT::Data")("liar_h", "", 4, 0., 4.),
    "Spill claiming Data": lambda ROOT: lying(ROOT.ZOLT.Spill, "ZOLT::Data")(),
    "QXTBarHit claiming Data": lambda ROOT: lying(ROOT.ZOLT.QXTBarHit, "ZOLT::Data")(),
    "Image claiming ImageData": lambda ROOT: lying(ROOT.ZOLT.Image, "ZOLT::ImageData")(),
    "Data claiming RunHeaderData": lambda ROOT: lying(ROOT.ZOLT.Data, "ZOLT::RunHeaderData")(),
}


# Unwrapping used to take the address as whatever Class_Name said: an ImageData
# copied as a Data was a SIGSEGV (UBSan: member access on an object of the wrong type).
@pytest.mark.parametrize("liar", list(LIARS))
def test_a_proxy_whose_class_name_lies_is_refused_like_an_unlisted_class(ROOT, reducer, liar):
    proxy = LIARS[liar](ROOT)
    with pytest.raises(RuntimeError, match="^" + LAZY + "$"):
        reducer.process(proxy)
    assert reducer.process(spill(number=13)).GetImage().GetSpillNumber() == 13


def test_an_honest_python_subclass_of_data_is_still_processed(ROOT, reducer):
    class MyData(ROOT.ZOLT.Data):
        pass

    data = MyData(data_proxy(json.dumps(spill(number=14))))
    assert reducer.process(data).GetImage().GetSpillNumber() == 14


@pytest.mark.parametrize("event", [None, 42, 4.2, [spill()], (), object(), True],
                         ids=["None", "int", "float", "list", "tuple", "object", "bool"])
def test_objects_of_no_known_representation_are_refused(reducer, event):
    with pytest.raises(RuntimeError, match="^" + NOT_A_TYPE + "$"):
        reducer.process(event)


@pytest.mark.parametrize("event, text", [
    ("{not json", "JsonWrapper::StringToJson"),
    ("[1, 2]", "spill: expected an object"),
    (json.dumps(spill(events=[{}, {}, {"qxt_event": {"mother": {"plane_hits": [{"charge": "x"}]}}}])),
     "recon_events[2].qxt_event.mother.plane_hits[0].charge: expected a number"),
    ({"daq_event_type": "physics_event"}, "ReduceCppQXTPlot::_process: ReconEvents were NULL"),
], ids=["bad json", "not an object", "wrong member type", "no recon events"])
def test_bad_spills_raise_runtime_error_with_the_text(reducer, event, text):
    with pytest.raises(RuntimeError) as info:
        reducer.process(event)
    assert text in str(info.value)
    assert not isinstance(info.value.__context__, Exception)


def circular_spill():
    event = {"daq_event_type": "physics_event", "recon_events": []}
    event["recon_events"].append(event)
    return event


# json.dumps' own error used to be dropped: the user never learnt which value was at fault.
@pytest.mark.parametrize("make_event, cause, cause_text", [
    (lambda: {"daq_event_type": "physics_event", "recon_events": [], "bad": {1, 2}},
     TypeError, "Object of type set is not JSON serializable"),
    (circular_spill, ValueError, "Circular reference detected"),
], ids=["not serialisable", "circular"])
def test_dumps_failures_keep_the_message_with_pythons_error_as_the_cause(reducer, make_event,
                                                                        cause, cause_text):
    with pytest.raises(RuntimeError) as info:
        reducer.process(make_event())
    assert str(info.value) == (
        "PyDictStringConverter::_convert: Failed to extract string from dumps output")
    assert type(info.value.__cause__) is cause
    assert str(info.value.__cause__) == cause_text
    assert reducer.process(spill(number=8)).GetImage().GetSpillNumber() == 8


FIRST_IMPORT_FAILS = r"""
import json, sys
sys.modules["ROOT"] = None  # no import of ROOT can succeed
import _ReduceCppQXTPlot
reducer = _ReduceCppQXTPlot.ReduceCppQXTPlot()
reducer.birth(json.dumps({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1}))
event = {"daq_event_type": "physics_event", "run_number": 5, "recon_events": []}
try:
    reducer.process(event)
except RuntimeError as error:
    print(str(error))
    print(type(error.__cause__).__name__)
del sys.modules["ROOT"]
print(reducer.process(event).GetImage().GetRunNumber())
"""


# The first process() imports ROOT; a failure there (a Ctrl-C was enough) used to
# be kept for good, so that every later process() failed the same way.
def test_a_failed_import_of_root_is_tried_again_by_the_next_process():
    done = subprocess.run([sys.executable, "-c", FIRST_IMPORT_FAILS], capture_output=True,
                          text=True, check=True)
    assert done.stdout.splitlines() == [
        "PyObjectWrapper::wrap_root_object_proxy<ZOLT::ImageData>: Failed to import ROOT",
        "ModuleNotFoundError",
        "5",
    ]


def test_text_is_read_up_to_its_first_nul(reducer):
    text = json.dumps(spill(number=5)) + "\0garbage"
    assert reducer.process(text).GetImage().GetSpillNumber() == 5
    assert reducer.process(text.encode()).GetImage().GetSpillNumber() == 5


def test_dict_and_str_subclasses_are_accepted(reducer):
    class SpillDict(dict):
        pass

    class SpillText(str):
        pass

    assert reducer.process(SpillDict(spill(number=11))).GetImage().GetSpillNumber() == 11
    assert reducer.process(SpillText(json.dumps(spill(number=12)))).GetImage().GetSpillNumber() == 12


def test_a_non_physics_spill_still_returns_a_copy_of_the_output(reducer):
    first = reducer.process(spill(number=3))
    skipped = reducer.process(spill(number=4, daq_event_type="calibration_event"))
    assert skipped.GetImage().GetSpillNumber() == 3
    assert histogram(skipped, 4, "range_primary").GetEntries() == 1
    assert first is not skipped


def test_returned_records_are_independent_copies_that_outlive_the_reducer(module, ROOT, cards):
    r = module.ReduceCppQXTPlot()
    r.birth(cards)
    one = r.process(spill(number=1))
    two = r.process(spill(number=2))
    assert ROOT.AddressOf(one) != ROOT.AddressOf(two)
    assert one.GetImage().GetSpillNumber() == 1
    one.SetEventType("changed")
    assert two.GetEventType() == "physics_event"
    assert r.process({"daq_event_type": "x"}).GetEventType() == "physics_event"
    del r
    gc.collect()
    assert two.GetImage().GetSpillNumber() == 2
    assert len(two.GetImage().GetCanvasWrappers()) == 8


def test_the_data_proxy_handed_in_is_neither_changed_nor_freed(ROOT, reducer):
    data = data_proxy(json.dumps(spill(number=21)))
    address = ROOT.AddressOf(data)
    reducer.process(data)
    reducer.process(data)
    assert ROOT.AddressOf(data) == address
    assert data.GetSpill().GetSpillNumber() == 21
    assert len(data.GetSpill().GetReconEvents()) == 2


def test_process_before_birth_fails_and_changes_nothing(module):
    r = module.ReduceCppQXTPlot()
    with pytest.raises(RuntimeError, match="birth has not run"):
        r.process(spill())


def refcounts(*objects):
    return [sys.getrefcount(o) for o in objects]


@pytest.mark.parametrize("make_event", [
    lambda ROOT: spill(),
    lambda ROOT: json.dumps(spill()),
    lambda ROOT: json.dumps(spill()).encode(),
    lambda ROOT: ROOT.ZOLT.JsonCapsule(json.dumps(spill())),
    lambda ROOT: data_proxy(json.dumps(spill())),
    lambda ROOT: {"bad": {1}},
    lambda ROOT: "{bad",
    lambda ROOT: None,
    lambda ROOT: ROOT.ZOLT.RunHeaderData(),
    lambda ROOT: ROOT.ZOLT.Spill(),
], ids=["dict", "str", "bytes", "capsule", "Data", "unserialisable dict", "bad text", "None",
        "refused record", "unlisted proxy"])
def test_reference_counts_are_unchanged_after_success_and_failure(ROOT, reducer, make_event):
    event = make_event(ROOT)
    values = list(event.values()) if isinstance(event, dict) else []
    reducer.process(spill())  # json is imported by the first dictionary
    before = refcounts(event, json, json.dumps, *values)
    errors = []
    for _ in range(3):
        try:
            reducer.process(event)
        except RuntimeError as error:
            errors.append(error)
    errors.clear()  # a held error holds its cause's traceback (see below): let go first
    after = refcounts(event, json, json.dumps, *values)
    assert after == before


# dumps' error is the cause of the RuntimeError, and its traceback holds the frames of
# json.dumps, with the value that could not be serialised: while the caller holds the
# error, both stay referenced; once it lets go, nothing is left.
def test_a_held_dumps_error_keeps_dumps_and_the_value_until_it_is_let_go(reducer):
    value = {1}
    reducer.process(spill())  # json is imported by the first dictionary
    gc.collect()
    gc.disable()  # the counts move only with what this test holds and lets go
    try:
        before = refcounts(json.dumps, value)
        raised = None
        try:
            reducer.process({"bad": value})
        except RuntimeError as error:
            raised = error
        assert type(raised.__cause__) is TypeError
        held = refcounts(json.dumps, value)
        raised = None
        after = refcounts(json.dumps, value)  # outside an assert, which would hold json.dumps
        assert held[0] > before[0] and held[1] > before[1]
        assert after == before
    finally:
        gc.enable()


# The stand-in's proxies are not tracked by the garbage collector, so counting
# gc.get_objects() missed an extra reference taken on the returned proxy (a leak of
# every output copy): the caller's reference must be the only one.
@pytest.mark.parametrize("make_event", [
    lambda ROOT: spill(),
    lambda ROOT: json.dumps(spill()),
    lambda ROOT: data_proxy(json.dumps(spill())),
    lambda ROOT: spill(daq_event_type="calibration_event"),
], ids=["dict", "str", "Data proxy", "skipped spill"])
def test_the_returned_proxy_is_held_by_the_caller_alone_and_freed_with_it(ROOT, reducer, make_event):
    event = make_event(ROOT)
    result = reducer.process(event)
    assert sys.getrefcount(result) == 2  # `result` and getrefcount's own argument
    alive = weakref.ref(result)
    del result
    assert alive() is None


def test_many_calls_leave_no_objects_behind(reducer):
    reducer.process(spill())
    gc.collect()
    count = len(gc.get_objects())
    for _ in range(200):
        reducer.process(spill())
    gc.collect()
    assert len(gc.get_objects()) <= count + 10
