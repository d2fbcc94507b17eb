"""The class wrapper's handlers, driven by a test reducer whose hooks throw on request."""
import json

import pytest

_ThrowingReducer = pytest.importorskip("_ThrowingReducer")

SPILL = json.dumps({"daq_event_type": "physics_event", "recon_events": []})


def make(what):
    r = _ThrowingReducer.ThrowingReducer()
    try:
        r.birth(what)
    except (ValueError, SystemError):
        pass
    return r


def test_docstrings_given_to_module_init_replace_the_defaults_only_when_not_empty():
    cls = _ThrowingReducer.ThrowingReducer
    assert cls.__doc__ == "custom class doc"
    assert cls.death.__doc__ == "custom death doc"
    assert cls.birth.__doc__.startswith("Initialise the reducer based on datacards")
    assert cls.__module__ == "_ThrowingReducer"


@pytest.mark.parametrize("method", ["birth", "death"])
@pytest.mark.parametrize("what, error, message", [
    ("std", ValueError, "^told to throw$"),
    ("int", SystemError, "^Caught an unknown error during birth$"),
], ids=["std::exception becomes ValueError", "anything else becomes SystemError"])
def test_lifecycle_failures_map_to_python_errors(method, what, error, message):
    r = make(what)
    call = (lambda: r.birth(what)) if method == "birth" else r.death
    with pytest.raises(error, match=message):
        call()


def test_process_reports_std_exceptions_as_runtime_error():
    with pytest.raises(RuntimeError, match="^told to throw$"):
        make("std").process(SPILL)


def test_process_turns_a_non_std_exception_into_runtime_error_not_a_crash():
    with pytest.raises(RuntimeError) as info:
        make("int").process(SPILL)
    assert str(info.value) == (
        "An unhandled exception was thrown by 'ThrowingReducer' which was not of type "
        "'Exception' or deriving from 'std::exception'")


def test_a_failed_birth_keeps_the_reducer():
    r = make("std")
    r.birth("nothing")  # the same reducer, now told not to throw
    assert r.process(SPILL).Class_Name() == "ZOLT::ImageData"
