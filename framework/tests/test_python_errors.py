"""Python errors raised where the modules call Python: one rule at every call site.

KeyboardInterrupt and SystemExit are the user stopping the program: they reach the caller
as themselves. Any other error, whatever its class, is a failure reported as RuntimeError
with the module's own message, and Python's error becomes its __cause__.
"""
import builtins
import json
import subprocess
import sys
import types
from pathlib import Path

import pytest

from conftest import spill

LAZY = "PyObjectWrapper::unwrap_pyobject: Failed to do the lazy conversion"
DUMPS = "PyDictStringConverter::_convert: "


class UserStop(BaseException):
    """A user's own BaseException, which is no interrupt."""


# Made afresh for each case: name -> a new instance of that error.
ERRORS = {
    "KeyboardInterrupt": lambda: KeyboardInterrupt("Ctrl-C"),
    "SystemExit": lambda: SystemExit(5),
    "GeneratorExit": GeneratorExit,
    "a user's BaseException": lambda: UserStop("stop here"),
    "ValueError": lambda: ValueError("a bug in a user's code"),
}
INTERRUPTS = ("KeyboardInterrupt", "SystemExit")


def raising(error):
    def raise_it(*_args, **_kwargs):
        raise error
    return raise_it


def class_name_raises(monkeypatch, ROOT, error):
    class Raising(ROOT.ZOLT.Data):
        Class_Name = raising(error)
    return Raising()


def class_name_gives_no_string(monkeypatch, ROOT, error):
    class NoString(ROOT.ZOLT.Data):
        def Class_Name(self):
            return 42
    return NoString()


def dict_copy_raises(monkeypatch, ROOT, error):
    class Raising(dict):
        keys = raising(error)
        __iter__ = raising(error)
    return Raising(spill())


def json_import_raises(monkeypatch, ROOT, error):
    real_import = builtins.__import__

    def importing(name, *args, **kwargs):
        if name == "json":
            raise error
        return real_import(name, *args, **kwargs)
    monkeypatch.setattr(builtins, "__import__", importing)
    return spill()


def dumps_lookup_raises(monkeypatch, ROOT, error):
    class BrokenJson(types.ModuleType):
        dumps = property(raising(error))
    monkeypatch.setitem(sys.modules, "json", BrokenJson("json"))
    return spill()


def dumps_raises(monkeypatch, ROOT, error):
    monkeypatch.setattr(json, "dumps", raising(error))
    return spill()


def dumps_gives_no_utf8(monkeypatch, ROOT, error):
    monkeypatch.setattr(json, "dumps", lambda obj: '{"daq_event_type": "\ud800"}')
    return spill()


# (call site, how it is made to fail, the message of its failure, whether Python code
# runs there: where none does, only Python's own error can come, and it is no interrupt).
SITES = [
    ("Class_Name of a proxy", class_name_raises, LAZY, True),
    ("Class_Name's result read as a string", class_name_gives_no_string, LAZY, False),
    ("copy of a dict subclass", dict_copy_raises, LAZY, True),
    ("import of json", json_import_raises, DUMPS + "Failed to import json", True),
    ("lookup of json.dumps", dumps_lookup_raises, DUMPS + "Failed to get dumps function", True),
    ("call of json.dumps", dumps_raises, DUMPS + "Failed to extract string from dumps output", True),
    ("UTF-8 of json.dumps' text", dumps_gives_no_utf8, DUMPS + "Failed to extract string from dumps output",
     False),
]
CASES = [pytest.param(make, message, kind, id=f"{site}, {kind}")
         for site, make, message, runs_python in SITES
         for kind in (ERRORS if runs_python else ["ValueError"])]


@pytest.mark.parametrize("make_event, message, kind", CASES)
def test_interrupts_pass_and_other_errors_become_the_cause(ROOT, reducer, monkeypatch, make_event, message,
                                                           kind):
    error = ERRORS[kind]()
    event = make_event(monkeypatch, ROOT, error)
    with pytest.raises(BaseException) as info:
        reducer.process(event)
    monkeypatch.undo()
    raised = info.value
    if kind in INTERRUPTS:
        assert raised is error
        assert raised.__traceback__ is not None
    else:
        assert (type(raised), str(raised)) == (RuntimeError, message)
        if make_event in (class_name_gives_no_string, dumps_gives_no_utf8):
            assert isinstance(raised.__cause__, (TypeError, UnicodeEncodeError))
        else:
            assert raised.__cause__ is error
    del raised, info
    assert reducer.process(spill(number=9)).GetImage().GetSpillNumber() == 9


# ROOT is imported once per process, at the first wrapping of a result: a fresh interpreter
# in which that import fails as each error, through each of the three entry points that wrap
# records for Python. The next call imports ROOT afresh.
IMPORT_OF_ROOT = r"""
import builtins, json, sys
sys.path.insert(0, sys.argv[1])
from test_python_errors import ERRORS
import _ReduceCppQXTPlot, qxt_decode
assert "ROOT" not in sys.modules
reducer = _ReduceCppQXTPlot.ReduceCppQXTPlot()
reducer.birth(json.dumps({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1}))
text = json.dumps({"daq_event_type": "physics_event", "run_number": 5, "recon_events": []})
pool = qxt_decode.DecodingPool(1)
ENTRIES = {
    "process": lambda: reducer.process(text),
    "spill_from_json": lambda: qxt_decode.spill_from_json(text),
    "DecodingPool.take": lambda: pool.take(pool.submit(text)),
}
real_import = builtins.__import__
outcomes = {}
for entry, call in ENTRIES.items():
    for kind, make in ERRORS.items():
        error = make()
        def importing(name, *args, **kwargs):
            if name == "ROOT":
                raise error
            return real_import(name, *args, **kwargs)
        builtins.__import__ = importing
        try:
            call()
            outcome = "no error"
        except BaseException as raised:
            outcome = [type(raised).__name__, str(raised), raised is error, raised.__cause__ is error]
        finally:
            builtins.__import__ = real_import
        outcomes[f"{entry}, {kind}"] = outcome
outcomes["then"] = [reducer.process(text).GetImage().GetRunNumber(),
                    qxt_decode.spill_from_json(text).GetSpill().GetRunNumber()]
print(json.dumps(outcomes))
"""
ENTRIES = {"process": "ZOLT::ImageData", "spill_from_json": "ZOLT::Data", "DecodingPool.take": "ZOLT::Data"}


@pytest.fixture(scope="module")
def import_of_root_outcomes():
    done = subprocess.run([sys.executable, "-c", IMPORT_OF_ROOT, str(Path(__file__).parent)], capture_output=True,
                          text=True, check=True)
    return json.loads(done.stdout)


@pytest.mark.parametrize("entry, kind", [(entry, kind) for entry in ENTRIES for kind in ERRORS],
                         ids=[f"{entry}, {kind}" for entry in ENTRIES for kind in ERRORS])
def test_the_import_of_root_follows_the_same_rule(import_of_root_outcomes, entry, kind):
    outcome = import_of_root_outcomes[f"{entry}, {kind}"]
    if kind in INTERRUPTS:
        assert outcome[0] == ERRORS[kind]().__class__.__name__ and outcome[2], outcome
    else:
        message = f"PyObjectWrapper::wrap_root_object_proxy<{ENTRIES[entry]}>: Failed to import ROOT"
        assert outcome == ["RuntimeError", message, False, True]


def test_after_a_failed_import_of_root_the_next_call_imports_it(import_of_root_outcomes):
    assert import_of_root_outcomes["then"] == [5, 5]
