"""libTPython as C++ code sees it: ObjectProxy_Check, ObjectProxy_FromVoidPtr, TPyReturn."""
import glob
import os
import subprocess
import sys
import textwrap

import pytest

import ROOT
from conftest import capsule_name

hooks = ROOT._testing


class DataSubclass(ROOT.ZOLT.Data):
    pass


CHECK_CASES = [
    ("record", lambda: ROOT.ZOLT.Data(), True),
    ("image_data", lambda: ROOT.ZOLT.ImageData(), True),
    ("bar_hit", lambda: ROOT.ZOLT.QXTBarHit(), True),
    ("python_subclass_of_record", lambda: DataSubclass(), True),
    ("null_pointer", lambda: ROOT.MakeNullPointer(ROOT.ZOLT.Data), True),
    ("histogram", lambda: ROOT.TH1F("check_h", "", 4, 0, 4), True),
    ("canvas", lambda: ROOT.TCanvas("check_c", "", 10, 10), True),
    ("vector", lambda: ROOT.TVector3(1, 2, 3), True),
    ("gROOT", lambda: ROOT.gROOT, True),
    ("none", lambda: None, False),
    ("dict", lambda: {"a": 1}, False),
    ("int", lambda: 42, False),
    ("str", lambda: "ZOLT::Data", False),
    ("bound_class_itself", lambda: ROOT.ZOLT.Data, False),
    ("module", lambda: ROOT, False),
    ("capsule", lambda: ROOT.ZOLT.JsonCapsule("{}"), False),
]


@pytest.mark.parametrize("factory, expected", [c[1:] for c in CHECK_CASES], ids=[c[0] for c in CHECK_CASES])
def test_object_proxy_check(factory, expected):
    assert hooks.tpython_check(factory()) is expected


class ImageDataClaimingData(ROOT.ZOLT.ImageData):
    def Class_Name(self):
        return "ZOLT::Data"


HELD_CLASS_CASES = [
    ("record", lambda: ROOT.ZOLT.Data(), "ZOLT::Data"),
    ("python_subclass_of_record", lambda: DataSubclass(), "ZOLT::Data"),
    ("class_name_overridden", lambda: ImageDataClaimingData(), "ZOLT::ImageData"),
    ("histogram", lambda: ROOT.TH1F("held_h", "", 4, 0, 4), "TH1F"),
    ("vector", lambda: ROOT.TVector3(1, 2, 3), "TVector3"),
    ("null_pointer", lambda: ROOT.MakeNullPointer(ROOT.ZOLT.Data), None),
    ("dict", lambda: {"a": 1}, None),
    ("none", lambda: None, None),
]


# What unwrapping trusts instead of Class_Name: the class of the object itself.
@pytest.mark.parametrize("factory, expected", [c[1:] for c in HELD_CLASS_CASES],
                         ids=[c[0] for c in HELD_CLASS_CASES])
def test_held_class_name_comes_from_the_object_not_from_python(factory, expected):
    assert hooks.tpython_held_class_name(factory()) == expected


def test_held_class_name_of_an_object_of_an_unbound_subclass_is_null(collect):
    address = hooks.new_counted_image_data()
    proxy = hooks.tpython_from_void_ptr(address, "ZOLT::ImageData", False)
    assert hooks.tpython_held_class_name(proxy) is None
    del proxy
    collect()
    hooks.delete_counted_image_data(address)


def test_api_capsule_is_published_under_its_import_name():
    assert capsule_name(ROOT._tpython_api) == "ROOT._tpython_api"


def _libtpython():
    build = os.environ.get("QXT_BUILD_DIR", "")
    found = glob.glob(os.path.join(build, "**", "libTPython.so"), recursive=True)
    if not found:
        pytest.skip("libTPython.so not found under QXT_BUILD_DIR")
    return found[0]


def test_check_does_not_import_root_but_from_void_ptr_does():
    # A fresh interpreter, so that ROOT is really not imported yet.
    script = textwrap.dedent(
        """
        import ctypes, sys
        lib = ctypes.PyDLL(sys.argv[1])
        check = lib._ZN7TPython17ObjectProxy_CheckEP7_object
        check.restype, check.argtypes = ctypes.c_bool, [ctypes.py_object]
        make = lib._ZN7TPython23ObjectProxy_FromVoidPtrEPvPKcb
        make.restype, make.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_bool]
        print(check({}), "ROOT" in sys.modules)
        proxy = make(None, b"ZOLT::Data", False)
        print(type(proxy).__name__, "ROOT" in sys.modules, check(proxy))
        """
    )
    result = subprocess.run([sys.executable, "-c", script, _libtpython()], capture_output=True, text=True,
                            env=dict(os.environ), check=True)
    assert result.stdout.split("\n")[:2] == ["False False", "Data True True"]


@pytest.mark.parametrize("python_owns, alive_after_drop", [(True, 0), (False, 1)], ids=["owning", "referring"])
def test_from_void_ptr_ownership(python_owns, alive_after_drop, collect):
    before = hooks.live_counted_image_data()
    address = hooks.new_counted_image_data()
    proxy = hooks.tpython_from_void_ptr(address, "ZOLT::ImageData", python_owns)
    assert type(proxy) is ROOT.ZOLT.ImageData
    assert ROOT.AddressOf(proxy) == address
    proxy.SetEventType("physics_event")
    del proxy
    collect()
    assert hooks.live_counted_image_data() - before == alive_after_drop
    if alive_after_drop:
        hooks.delete_counted_image_data(address)
    assert hooks.live_counted_image_data() == before


def test_from_void_ptr_of_unknown_class_raises_type_error():
    address = hooks.new_counted_image_data()
    with pytest.raises(TypeError, match="no class named 'ZOLT::Nothing'"):
        hooks.tpython_from_void_ptr(address, "ZOLT::Nothing", False)
    hooks.delete_counted_image_data(address)  # the refused object stays the caller's


@pytest.mark.parametrize(
    "class_name, expect_null_proxy",
    [("ZOLT::Data", True), ("ZOLT::ImageData", True), ("TH1F", False), ("TCanvas", False)],
    ids=["Data", "ImageData", "TH1F", "TCanvas"],
)
def test_from_void_ptr_of_null_address(class_name, expect_null_proxy):
    proxy = hooks.tpython_from_void_ptr(0, class_name, False)
    if expect_null_proxy:
        assert proxy.Class_Name() == class_name
        assert hooks.tpython_check(proxy)
        assert ROOT.AddressOf(proxy) == 0
    else:
        assert proxy is None


def test_from_void_ptr_reuses_the_proxy_of_a_live_object():
    image_data = ROOT.ZOLT.ImageData()
    again = hooks.tpython_from_void_ptr(ROOT.AddressOf(image_data), "ZOLT::ImageData", False)
    assert again is image_data


ADDRESS_CASES = [
    ("record", lambda: ROOT.ZOLT.Spill(), "address"),
    ("histogram", lambda: ROOT.TH1F("address_h", "", 4, 0, 4), "address"),
    ("python_subclass", lambda: DataSubclass(), "address"),
    ("null_pointer", lambda: ROOT.MakeNullPointer(ROOT.ZOLT.ImageData), 0),
    ("none", lambda: None, 0),
    ("dict", lambda: {}, 0),
    ("float", lambda: 1.5, 0),
]


@pytest.mark.parametrize("factory, expected", [c[1:] for c in ADDRESS_CASES], ids=[c[0] for c in ADDRESS_CASES])
def test_tpyreturn_void_pointer(factory, expected):
    obj = factory()
    want = ROOT.AddressOf(obj) if expected == "address" else expected
    assert hooks.tpyreturn_address(obj) == want
    if expected == "address":
        assert want != 0


CONVERSION_CASES = [
    ("str", "abc", "str", "abc"),
    ("long", 42, "long", 42),
    ("int", -7, "int", -7),
    ("double", 2.5, "double", 2.5),
    ("double_from_int", 3, "double", 3.0),
    ("object", ["x"], "object", ["x"]),
    ("object_none_is_nullptr", None, "object", "<nullptr>"),
]


@pytest.mark.parametrize("value, kind, expected", [c[1:] for c in CONVERSION_CASES],
                         ids=[c[0] for c in CONVERSION_CASES])
def test_tpyreturn_conversions(value, kind, expected):
    assert hooks.tpyreturn_convert(value, kind) == expected


@pytest.mark.parametrize(
    "value, kind",
    [("x", "long"), (1, "str"), (2**40, "int"), ("x", "double"), (2**70, "long")],
    ids=["str_to_long", "int_to_str", "int_overflow", "str_to_double", "long_overflow"],
)
def test_tpyreturn_failed_conversion_throws_and_leaves_no_error(value, kind):
    with pytest.raises(ValueError, match="TPyReturn: cannot convert"):
        hooks.tpyreturn_convert(value, kind)
    assert hooks.tpyreturn_convert(1, "long") == 1  # no stale Python error behind


@pytest.mark.parametrize("kind", ["address", "object", "str", "failed_long"])
def test_tpyreturn_releases_exactly_the_reference_it_takes(kind):
    obj = object() if kind != "str" else "some text " + str(id(kind))
    before = sys.getrefcount(obj)
    for _ in range(10):
        if kind == "address":
            hooks.tpyreturn_address(obj)
        elif kind == "failed_long":
            with pytest.raises(ValueError):
                hooks.tpyreturn_convert(obj, "long")
        else:
            result = hooks.tpyreturn_convert(obj, kind)
            del result
    assert sys.getrefcount(obj) == before


def test_check_and_address_do_not_change_reference_counts():
    proxy = ROOT.ZOLT.Data()
    before = sys.getrefcount(proxy)
    for _ in range(10):
        hooks.tpython_check(proxy)
        ROOT.AddressOf(proxy)
    assert sys.getrefcount(proxy) == before
