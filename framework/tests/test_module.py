"""The extension module and its class, seen from Python."""
import json

import pytest

CLASS_DOC = "Class for processing the ZOLT data.\n\n  def __init__(self)\n    Initialise the class\n"
BIRTH_DOC = ("Initialise the reducer based on datacards\n\n"
             " - datacards: string representation of the control variables\n")
DEATH_DOC = "Deinitialise the reducer ready for the next run\n"
PROCESS_DOC = ("Process the data\n\n"
               " - data: a ZOLT::Data event, either in json, string or ZOLT\n"
               " native representation.\n"
               "Returns a ZOLT object, typically of ZOLT::ImageData type.\n")


def test_module_and_class_identity(module):
    assert module.__name__ == "_ReduceCppQXTPlot"
    assert module.__doc__ == "Please import the class directly from the ZOLT module."
    cls = module.ReduceCppQXTPlot
    assert cls.__module__ == "_ReduceCppQXTPlot"
    assert cls.__name__ == "ReduceCppQXTPlot"
    assert cls.__doc__ == CLASS_DOC
    assert [cls.birth.__doc__, cls.death.__doc__, cls.process.__doc__] == [
        BIRTH_DOC, DEATH_DOC, PROCESS_DOC]
    assert [name for name in vars(module) if not name.startswith("__")] == ["ReduceCppQXTPlot"]


def test_construction_ignores_arguments_and_sets_can_convert(module):
    r = module.ReduceCppQXTPlot(1, "two", three=3)
    assert r.can_convert is True


def test_can_convert_is_writable_and_deletable(module):
    r = module.ReduceCppQXTPlot()
    r.can_convert = "no"
    assert r.can_convert == "no"
    del r.can_convert
    with pytest.raises(AttributeError):
        r.can_convert
    del r  # destroying an instance without can_convert still works


class SkipsBaseInit:
    pass


def uninitialised_instances(module):
    class Subclass(module.ReduceCppQXTPlot):
        def __init__(self):  # never calls the base __init__
            pass

    return [("__new__ only", module.ReduceCppQXTPlot.__new__(module.ReduceCppQXTPlot)),
            ("subclass skipping __init__", Subclass())]


@pytest.mark.parametrize("which", [0, 1], ids=["__new__ only", "subclass skipping __init__"])
@pytest.mark.parametrize("call", [
    lambda r, cards: r.birth(cards),
    lambda r, cards: r.death(),
    lambda r, cards: r.process({}),
], ids=["birth", "death", "process"])
def test_uninitialised_instance_refuses_every_method(module, cards, which, call):
    _, instance = uninitialised_instances(module)[which]
    with pytest.raises(ValueError, match="^self was not initialised properly$"):
        call(instance, cards)
    del instance


def test_subclass_that_calls_base_init_works(module, cards):
    class Subclass(module.ReduceCppQXTPlot):
        def __init__(self):
            super().__init__()
            self.extra = 1

    r = Subclass()
    r.birth(cards)
    assert r.process(json.dumps({"daq_event_type": "end_of_burst"})) is not None
    assert r.extra == 1


@pytest.mark.parametrize("args, kwargs, error", [
    ((), {}, TypeError),
    ((42,), {}, TypeError),
    ((b"{}",), {}, TypeError),
    (("{}", "extra"), {}, TypeError),
    (("{\0}",), {}, ValueError),  # Python 3's parser refuses embedded NUL with ValueError
    ((), {"cards": "{}"}, TypeError),
], ids=["missing", "number", "bytes", "two", "embedded NUL", "wrong keyword"])
def test_birth_argument_errors_come_from_the_parser(module, args, kwargs, error):
    r = module.ReduceCppQXTPlot()
    with pytest.raises(error):
        r.birth(*args, **kwargs)
    # The reducer was never configured: processing still refuses to run.
    with pytest.raises(RuntimeError, match="birth has not run"):
        r.process({"daq_event_type": "physics_event", "recon_events": []})


def test_birth_by_keyword_configures(module, cards):
    r = module.ReduceCppQXTPlot()
    assert r.birth(datacards=cards) is None
    image = r.process({"daq_event_type": "physics_event", "spill_number": 3, "recon_events": []})
    assert image.GetImage().GetSpillNumber() == 3


@pytest.mark.parametrize("datacards, text", [
    ("{not json", "JsonWrapper::StringToJson"),
    ('{"QXTnumberOfBars": 0, "reduce_plot_refresh_rate": 1}',
     'ReduceCppQXTPlot::_birth: Datacard "QXTnumberOfBars" must be at least 1, got 0'),
    ('{"QXTnumberOfBars": 60}', '"reduce_plot_refresh_rate" must be at least 1, got 0'),
    ('{"QXTnumberOfBars": "sixty", "reduce_plot_refresh_rate": 1}',
     'ReduceCppQXTPlot::_birth: Datacard "QXTnumberOfBars": Value is not convertible to Int.'),
    ('{"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1, "QXTchi2Cut": -1}',
     'ReduceCppQXTPlot::_birth: Datacard "QXTchi2Cut" must be greater than -1, got -1'),
], ids=["not json", "no bars", "no refresh rate", "not a number", "chi2 cut at -1"])
def test_birth_failures_arrive_as_value_error_with_the_text(module, datacards, text):
    r = module.ReduceCppQXTPlot()
    with pytest.raises(ValueError) as info:
        r.birth(datacards)
    assert text in str(info.value)
    r.birth(json.dumps({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 1}))  # same reducer, still usable


def test_death_ignores_its_arguments(reducer):
    assert reducer.death() is None
    assert reducer.death(1, 2, key="value") is None
    assert reducer.process({"daq_event_type": "physics_event", "recon_events": []}) is not None


def test_second_init_keeps_the_configured_reducer(module):
    r = module.ReduceCppQXTPlot()
    r.birth(json.dumps({"QXTnumberOfBars": 60, "reduce_plot_refresh_rate": 2}))
    r.can_convert = 5
    physics = {"daq_event_type": "physics_event", "recon_events": []}
    r.process(physics)
    r.__init__()
    assert r.can_convert == 5
    image = r.process(physics)  # the second physics spill of the same reducer refreshes
    canvas = image.GetImage().GetCanvasWrappers()[0].GetCanvas()
    assert canvas.GetUpdateCount() == 1


def test_many_instances_come_and_go(module, cards):
    for _ in range(20):
        r = module.ReduceCppQXTPlot()
        r.birth(cards)
        del r
