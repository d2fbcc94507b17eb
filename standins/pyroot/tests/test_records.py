"""ROOT.ZOLT: the records as Python sees them, their ownership rules and the JSON helpers."""
import sys

import pytest

import ROOT
import qxt_decode
from conftest import capsule_name

Z = ROOT.ZOLT

RECORD_NAMES = [
    "Data", "Spill", "ReconEvent", "QXTEvent", "QXTParticle", "QXTPlaneHit", "QXTBarHit", "QXTTrack",
    "QXTSpacePoint", "JobHeaderData", "JobFooterData", "RunHeaderData", "RunFooterData", "ImageData", "Image",
    "CanvasWrapper",
]


@pytest.mark.parametrize("name", RECORD_NAMES)
def test_class_name_on_class_instance_and_null_pointer(name):
    cls = getattr(Z, name)
    expected = "ZOLT::" + name
    assert cls.Class_Name() == expected
    assert cls().Class_Name() == expected
    assert ROOT.MakeNullPointer(cls).Class_Name() == expected


@pytest.mark.parametrize("name", RECORD_NAMES)
def test_null_pointer_is_a_proxy_of_address_zero_that_refuses_use(name):
    cls = getattr(Z, name)
    null = ROOT.MakeNullPointer(cls)
    assert isinstance(null, cls)
    assert ROOT._testing.tpython_check(null)
    assert ROOT.AddressOf(null) == 0
    assert ROOT._testing.tpyreturn_address(null) == 0
    assert not null
    method = next(m for m in dir(cls) if m.startswith(("Get", "Set")))
    with pytest.raises(ReferenceError, match="null-pointer"):
        getattr(null, method)
    with pytest.raises(ReferenceError, match="null-pointer"):
        cls(null)  # copying a null pointer


def test_null_pointer_refused_by_setters():
    with pytest.raises(ReferenceError):
        Z.Data().SetSpill(ROOT.MakeNullPointer(Z.Spill))


@pytest.mark.parametrize("not_a_class", [int, ROOT.TH1, "ZOLT::Data", None], ids=["int", "TH1", "str", "None"])
def test_make_null_pointer_rejects_what_has_no_null_pointer(not_a_class):
    with pytest.raises(TypeError):
        ROOT.MakeNullPointer(not_a_class)


DEFAULT_CASES = [
    ("Data.GetSpill", lambda: Z.Data().GetSpill(), None),
    ("Spill.GetReconEvents", lambda: Z.Spill().GetReconEvents(), None),
    ("Spill.GetDaqEventType", lambda: Z.Spill().GetDaqEventType(), ""),
    ("ReconEvent.GetQXTEvent", lambda: Z.ReconEvent().GetQXTEvent(), None),
    ("QXTEvent.GetMotherPtr", lambda: Z.QXTEvent().GetMotherPtr(), None),
    ("QXTEvent.GetDaughterPtr", lambda: Z.QXTEvent().GetDaughterPtr(), None),
    ("QXTParticle.GetPlaneHits", lambda: Z.QXTParticle().GetPlaneHits(), []),
    ("ImageData.GetEventType", lambda: Z.ImageData().GetEventType(), ""),
    ("ImageData.GetImage", lambda: Z.ImageData().GetImage(), None),
    ("Image.GetCanvasWrappers", lambda: Z.Image().GetCanvasWrappers(), []),
    ("CanvasWrapper.GetCanvas", lambda: Z.CanvasWrapper().GetCanvas(), None),
    ("JobHeaderData.GetRunNumber", lambda: Z.JobHeaderData().GetRunNumber(), 0),
]


@pytest.mark.parametrize("read, expected", [c[1:] for c in DEFAULT_CASES], ids=[c[0] for c in DEFAULT_CASES])
def test_default_constructed_records(read, expected):
    assert read() == expected


def test_getters_read_every_field_of_a_decoded_spill(data):
    spill = data.GetSpill()
    assert (spill.GetDaqEventType(), spill.GetRunNumber(), spill.GetSpillNumber()) == ("physics_event", 1234, 7)
    events = spill.GetReconEvents()
    assert len(events) == 2
    assert events[1].GetQXTEvent() is None
    qxt = events[0].GetQXTEvent()
    assert qxt.GetDaughterPtr() is None
    mother = qxt.GetMotherPtr()
    hits = [(h.GetPlane(), h.GetOrientation(), h.GetCharge(), [(b.GetChannel(), b.GetSignal()) for b in h.GetBarHits()])
            for h in mother.GetPlaneHits()]
    assert hits == [(3, 0, 12.5, [(125, 1), (126, 4)]), (4, 1, 7.25, [])]
    points = [(p.GetPosition().X(), p.GetPosition().Y(), p.GetPosition().Z()) for p in mother.GetSpacePoints()]
    assert points == [(0, 0, 0), (1, 2, 3)]
    track = mother.GetTrack()
    assert track.GetOrigin() == ROOT.TVector3(1.5, -2, 0)
    assert (track.GetChi2(), track.GetRange()) == (0.4, 350)
    assert (mother.GetPlaneDensity(), mother.GetTotalChargeMA(), mother.GetTotalChargeSA(),
            mother.GetChargeRatioMA(), mother.GetChargeRatioSA()) == (0.93, 1200, 900, 0.8, 0.7)


def test_copy_is_deep(data):
    copy = Z.Data(data)
    assert ROOT.AddressOf(copy.GetSpill()) != ROOT.AddressOf(data.GetSpill())
    data.GetSpill().SetRunNumber(1)
    data.SetSpill(None)
    assert copy.GetSpill().GetRunNumber() == 1234
    assert len(copy.GetSpill().GetReconEvents()) == 2


def _spill():
    spill = Z.Spill()
    spill.SetRunNumber(5)
    return spill


def _particle():
    particle = Z.QXTParticle()
    particle.SetPlaneDensity(0.5)
    return particle


SETTER_CASES = [
    # (id, owner factory, setter, argument factory, getter of the stored copy, mutate the argument, read a copy)
    ("Data.SetSpill", Z.Data, "SetSpill", _spill, lambda o: o.GetSpill(),
     lambda a: a.SetRunNumber(99), lambda c: c.GetRunNumber(), 5),
    ("QXTEvent.SetMotherPtr", Z.QXTEvent, "SetMotherPtr", _particle, lambda o: o.GetMotherPtr(),
     lambda a: a.SetPlaneDensity(9), lambda c: c.GetPlaneDensity(), 0.5),
    ("QXTEvent.SetDaughterPtr", Z.QXTEvent, "SetDaughterPtr", _particle, lambda o: o.GetDaughterPtr(),
     lambda a: a.SetPlaneDensity(9), lambda c: c.GetPlaneDensity(), 0.5),
    ("ImageData.SetImage", Z.ImageData, "SetImage", Z.Image, lambda o: o.GetImage(),
     lambda a: a.SetSpillNumber(9), lambda c: c.GetSpillNumber(), 0),
    ("Spill.SetReconEvents", Z.Spill, "SetReconEvents", lambda: [Z.ReconEvent()], lambda o: o.GetReconEvents(),
     lambda a: a[0].SetQXTEvent(Z.QXTEvent()), lambda c: c[0].GetQXTEvent(), None),
    ("QXTParticle.AddPlaneHit", Z.QXTParticle, "AddPlaneHit", Z.QXTPlaneHit, lambda o: o.GetPlaneHits()[0],
     lambda a: a.SetPlane(9), lambda c: c.GetPlane(), 0),
    ("QXTPlaneHit.AddBarHit", Z.QXTPlaneHit, "AddBarHit", Z.QXTBarHit, lambda o: o.GetBarHits()[0],
     lambda a: a.SetChannel(9), lambda c: c.GetChannel(), 0),
    ("Image.CanvasWrappersPushBack", Z.Image, "CanvasWrappersPushBack", Z.CanvasWrapper,
     lambda o: o.GetCanvasWrappers()[0], lambda a: a.SetIdentifier("changed"), lambda c: c.GetIdentifier(), ""),
]


@pytest.mark.parametrize("owner_factory, setter, argument_factory, stored, mutate, read, expected",
                         [c[1:] for c in SETTER_CASES], ids=[c[0] for c in SETTER_CASES])
def test_setters_store_a_copy(owner_factory, setter, argument_factory, stored, mutate, read, expected, collect):
    owner = owner_factory()
    argument = argument_factory()
    getattr(owner, setter)(argument)
    mutate(argument)
    del argument
    collect()
    assert read(stored(owner)) == expected


@pytest.mark.parametrize(
    "setter, argument",
    [("SetSpill", Z.ReconEvent()), ("SetSpill", 3), ("SetSpill", ROOT.TH1F("rec_h", "", 2, 0, 1))],
    ids=["other_record", "int", "root_object"],
)
def test_setters_reject_other_types(setter, argument):
    with pytest.raises(TypeError, match="expected Spill"):
        getattr(Z.Data(), setter)(argument)


CHILD_CASES = [
    ("Data.GetSpill", lambda d: d, lambda o: o.GetSpill(), lambda c: c.GetRunNumber(), 1234),
    ("Spill.GetReconEvents", lambda d: d.GetSpill(), lambda o: o.GetReconEvents()[0],
     lambda c: c.GetQXTEvent().GetMotherPtr().GetPlaneDensity(), 0.93),
    ("QXTParticle.GetTrack", lambda d: d.GetSpill().GetReconEvents()[0].GetQXTEvent().GetMotherPtr(),
     lambda o: o.GetTrack(), lambda c: c.GetRange(), 350),
    ("QXTPlaneHit.GetBarHits", lambda d: d.GetSpill().GetReconEvents()[0].GetQXTEvent().GetMotherPtr().GetPlaneHits()[0],
     lambda o: o.GetBarHits()[1], lambda c: c.GetSignal(), 4),
    ("QXTSpacePoint.GetPosition",
     lambda d: d.GetSpill().GetReconEvents()[0].GetQXTEvent().GetMotherPtr().GetSpacePoints()[1],
     lambda o: o.GetPosition(), lambda c: c.Z(), 3),
]


@pytest.mark.parametrize("owner_of, child_of, read, expected", [c[1:] for c in CHILD_CASES],
                         ids=[c[0] for c in CHILD_CASES])
def test_children_keep_their_owner_alive(spill_text, owner_of, child_of, read, expected, collect):
    owner = owner_of(qxt_decode.spill_from_json(spill_text))
    before = sys.getrefcount(owner)
    child = child_of(owner)
    assert sys.getrefcount(owner) > before  # the child holds its owner
    del owner
    collect()
    assert read(child) == expected


def test_dropping_the_child_releases_the_owner():
    data = qxt_decode.spill_from_json('{"run_number": 3}')
    before = sys.getrefcount(data)
    spill = data.GetSpill()
    assert sys.getrefcount(data) == before + 1
    del spill
    assert sys.getrefcount(data) == before


def test_image_lists_wrappers_in_order_with_their_live_canvases():
    canvases = [ROOT.TCanvas("rec_canvas_%d" % i, "title %d" % i, 300 + i, 200) for i in range(3)]
    image = Z.Image()
    for i, canvas in enumerate(canvases):
        wrapper = Z.CanvasWrapper()
        wrapper.SetCanvas(canvas)
        wrapper.SetIdentifier("id%d" % i)
        wrapper.SetDescription("plot %d" % i)
        image.CanvasWrappersPushBack(wrapper)
    image_data = Z.ImageData()
    image_data.SetImage(image)
    image_data.SetEventType("physics_event")
    wrappers = image_data.GetImage().GetCanvasWrappers()
    assert [(w.GetIdentifier(), w.GetDescription()) for w in wrappers] == [("id0", "plot 0"), ("id1", "plot 1"),
                                                                           ("id2", "plot 2")]
    assert [type(w.GetCanvas()) for w in wrappers] == [ROOT.TCanvas] * 3
    assert [ROOT.AddressOf(w.GetCanvas()) for w in wrappers] == [ROOT.AddressOf(c) for c in canvases]
    assert wrappers[2].GetCanvas().GetWindowWidth() == 302


def image_of_run(run, spill, identifiers):
    image = Z.Image()
    image.SetRunNumber(run)
    image.SetSpillNumber(spill)
    for identifier in identifiers:
        wrapper = Z.CanvasWrapper()
        wrapper.SetIdentifier(identifier)
        image.CanvasWrappersPushBack(wrapper)
    return image


def image_data_of_run(run, spill, identifiers):
    image_data = Z.ImageData()
    image_data.SetImage(image_of_run(run, spill, identifiers))
    return image_data


REPR_CASES = [
    ("ImageData", lambda: image_data_of_run(1234, 30, ["QXT_range", "QXT_profile_z"]),
     "ZOLT::ImageData", "run 1234, spill 30: QXT_range, QXT_profile_z"),
    ("ImageData without image", Z.ImageData, "ZOLT::ImageData", "no image"),
    ("Image", lambda: image_of_run(7, 2, ["a", "b", "c"]), "ZOLT::Image", "run 7, spill 2: a, b, c"),
    ("Image without canvases", lambda: image_of_run(7, 2, []), "ZOLT::Image", "run 7, spill 2"),
    ("CanvasWrapper", lambda: image_of_run(1, 1, ["QXT_range"]).GetCanvasWrappers()[0],
     "ZOLT::CanvasWrapper", '"QXT_range"'),
]


@pytest.mark.parametrize("make, class_name, what", [c[1:] for c in REPR_CASES], ids=[c[0] for c in REPR_CASES])
def test_image_records_print_run_spill_and_identifiers_as_root_does(make, class_name, what):
    record = make()
    address = ROOT.AddressOf(record)
    assert repr(record) == f"<ROOT.{class_name} object ({what}) at {address:#x}>"
    assert str(record) == repr(record)


def test_json_capsule_owns_its_value(collect):
    before = ROOT._testing.live_json_capsules()
    capsule = Z.JsonCapsule('{"run_number": 1}')
    assert capsule_name(capsule) == "JsonCpp"
    assert sys.getrefcount(capsule) == 2  # ours and getrefcount's argument only
    assert ROOT._testing.live_json_capsules() == before + 1
    del capsule
    collect()
    assert ROOT._testing.live_json_capsules() == before


def test_json_capsule_of_bad_text_raises_and_keeps_nothing():
    before = ROOT._testing.live_json_capsules()
    with pytest.raises(Z.Exception, match="Failed to parse Json"):
        Z.JsonCapsule("{not json")
    assert ROOT._testing.live_json_capsules() == before


def test_records_sit_in_the_ZOLT_namespace_module():
    from ROOT.ZOLT import Data
    assert Data is Z.Data
    assert Z.Data.__module__ == "ROOT.ZOLT"
