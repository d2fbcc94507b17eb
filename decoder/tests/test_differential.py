"""The decoder against the framework's chain: the same Data, field for field, or the same error.

Every text goes through qxt_decode.spill_from_json and through the conversion process(text)
makes (PyObjectWrapper, JsonWrapper::StringToJson, JsonCppSpillConverter); the two Data are
compared by their dumps. A failing text must also fail process(text) with the same message.
The texts: the generator's runs, the spill-JSON cases of the converter's tests, a corpus of
mutations of a spill (among them the spellings of numbers readers get wrong, in every kind of
number member), the files of the fuzzing
corpora under fuzz/ in the source tree, and runs with each fault kind the generator offers
(`qxt-monitor generate --fault`), when it offers them.
"""
import json
import random
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, outcome
from number_spellings import GROUPS as SPELLING_GROUPS
from qxt_monitor.sample.generator import generate_run, generate_spill
from qxt_monitor.toolenv import tool_environment


def compact(spill):
    return json.dumps(spill, separators=(",", ":"))


def check_same_outcome(qxt_decode, hooks, reducer, text):
    """Asserts that both decoders give the same Data or the same error; returns the outcome."""
    fast = outcome(lambda t: hooks.proxy_dump(qxt_decode.spill_from_json(t)), text)
    chain = outcome(hooks.chain_dump, text)
    assert fast == chain, f"decoders differ on {text[:200]!r}"
    if fast[0] == "error":
        assert outcome(reducer.process, text) == chain, f"process() fails otherwise on {text[:200]!r}"
    return fast


# ---------------------------------------------------------------------------
# The generator's runs: the fast lane takes every spill itself.

@pytest.mark.parametrize("seed, events", [(1, None), (2, None), (3, 1), (4, 8), (5, 0)],
                         ids=["seed 1 random", "seed 2 random", "1 event", "8 events", "no events"])
@pytest.mark.parametrize("form", [json.dumps, compact], ids=["json.dumps", "compact"])
def test_generated_runs_decode_alike(qxt_decode, hooks, seed, events, form):
    for spill in generate_run(24, seed=seed, events_per_spill=events):
        text = form(spill)
        assert hooks.fast_dump(text.encode()) is not None, "the fast lane declined a generated spill"
        assert hooks.proxy_dump(qxt_decode.spill_from_json(text)) == hooks.chain_dump(text)


def generator_environment():
    # The generator is pure Python: the sanitizer runtimes of this interpreter would only
    # report what numpy and scipy leak while the command imports them.
    return dict(tool_environment(), PYTHONPATH=str(SOURCE_DIR / "monitor"))


def generator_fault_kinds():
    """The --fault arguments of `qxt-monitor generate`, one per kind; none when it has none."""
    result = subprocess.run([sys.executable, "-m", "qxt_monitor", "generate", "--help"],
                            capture_output=True, text=True, check=False,
                            env=generator_environment())
    if "--fault" not in result.stdout:
        return []
    return ["dead-planes:3-5", "hot-bar:4:30", "gain:0.5", "low-match:0.2", "noisy:0.5",
            "from:3,gain:2"]


@pytest.mark.parametrize("fault", generator_fault_kinds() or [None])
def test_runs_with_generator_faults_decode_alike(qxt_decode, hooks, reducer, fault):
    if fault is None:
        pytest.skip("the generator has no --fault option")
    args = []
    for one in fault.split(","):
        args += ["--fault", one]
    lines = subprocess.run([sys.executable, "-m", "qxt_monitor", "generate", "12", "--seed", "9",
                            "--events-per-spill", "6", *args],
                           capture_output=True, text=True, check=True,
                           env=generator_environment()).stdout.splitlines()
    assert lines
    for line in lines:
        assert check_same_outcome(qxt_decode, hooks, reducer, line)[0] == "data"


# ---------------------------------------------------------------------------
# Mutations of one spill. Values are written as raw JSON tokens: a placeholder string in
# the dumped text is replaced by the token, so that numbers Python cannot write get in.

PLACEHOLDER = "\u2603placeholder\u2603"
TOKENS = ['"x"', '""', "1.5", "3", "3.0", "-0", "-0.0", "1E2", "2147483647", "2147483648",
          "-2147483648", "-2147483649", "9223372036854775808", "18446744073709551616",
          "123456789012345678901234567890", "1e308", "1e309", "-1e400", "1e-400", "true", "null",
          "[]", "{}", "[null]", "[{}]", '{"x": 1}', "01", "1.", ".5", "+1", "-", "NaN", "Infinity"]


def base_spill():
    """A small spill with a mother and a daughter in one event, and an event without QXT part."""
    spill = generate_spill(random.Random(21), 1234, 7, 2)
    events = [e for e in spill["recon_events"] if e]
    mother = events[0]["qxt_event"]["mother"]
    mother["plane_hits"] = mother["plane_hits"][:3]
    mother["space_points"] = mother["space_points"][:2]
    daughter = json.loads(json.dumps(mother))
    daughter["plane_hits"] = daughter["plane_hits"][:1]
    spill["recon_events"] = [{"qxt_event": {"mother": mother, "daughter": daughter}}, {}]
    return spill


def value_paths(node, path=()):
    """Every path to a value, an array element or a member, below node."""
    children = node.items() if isinstance(node, dict) else enumerate(node) if isinstance(node, list) else ()
    for key, child in children:
        yield path + (key,)
        yield from value_paths(child, path + (key,))


def object_paths(node, path=()):
    if isinstance(node, dict):
        yield path
    children = node.items() if isinstance(node, dict) else enumerate(node) if isinstance(node, list) else ()
    for key, child in children:
        yield from object_paths(child, path + (key,))


def at(node, path):
    for key in path:
        node = node[key]
    return node


def with_token(spill, path, token):
    copy = json.loads(json.dumps(spill))
    at(copy, path[:-1])[path[-1]] = PLACEHOLDER
    return json.dumps(copy).replace(json.dumps(PLACEHOLDER), token)


def type_swaps(spill):
    for path in value_paths(spill):
        for token in TOKENS:
            yield with_token(spill, path, token)


def number_members(spill):
    """One path to a number for each member name that holds one."""
    first = {}
    for path in value_paths(spill):
        value = at(spill, path)
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            name = [key for key in path if isinstance(key, str)][-1]
            first.setdefault(name, path)
    return list(first.values())


def number_spellings(spill):
    """Every spelling of number_spellings in every kind of number member."""
    for path in number_members(spill):
        for tokens in SPELLING_GROUPS.values():
            for token in tokens:
                yield with_token(spill, path, token)


def truncations(text):
    cuts = set(range(0, len(text), 5)) | set(range(max(0, len(text) - 12), len(text)))
    return [text[:cut] for cut in sorted(cuts)]


def duplicate_members(spill):
    """Each member of each object given twice: first or last, with its own value, another, or null."""
    for path in object_paths(spill):
        obj = at(spill, path)
        for name in list(obj):
            for token in (json.dumps(obj[name]), '"x"', "null", "7"):
                for first in (True, False):
                    copy = json.loads(json.dumps(spill))
                    target = at(copy, path)
                    marker = {PLACEHOLDER: 0}
                    rebuilt = {**marker, **target} if first else {**target, **marker}
                    target.clear()
                    target.update(rebuilt)
                    placeholder_member = f"{json.dumps(PLACEHOLDER)}: 0"
                    yield json.dumps(copy).replace(placeholder_member, f"{json.dumps(name)}: {token}")


def nesting(spill):
    text = json.dumps(spill)
    for depth in (8, 60, 63, 64, 65, 200, 1023, 1024, 1025, 3000):
        yield text[:-1] + ', "deep": ' + "[" * depth + "]" * depth + "}"
        yield text[:-1] + ', "deep": ' + '{"a":' * depth + "1" + "}" * depth + "}"
    yield '{"recon_events": ' + "[" * 12 + "]" * 12 + "}"


ESCAPES = ["\\x", "\\u12", "\\u12G4", "\\ud800", "\\udc00", "\\ud800\\u0041", "\\ud83d\\ude00",
           "\\/", "\\u0000", "\t", "\n", "\x7f", "\\", "\\'", "\\U0041"]


def bad_escapes():
    for escape in ESCAPES:
        yield '{"daq_event_type": "a' + escape + 'b", "run_number": 1}'
        yield '{"run' + escape + 'number": 1}'
    yield '{"run\\u005fnumber": "x"}'
    yield '{"recon\\u005Fevents": [{"qxt_event": {"mother": {"plane_hits": [{"plane": 1.5}]}}}]}'


def odd_bytes(text):
    """Byte order marks, NUL bytes, white space and bad UTF-8, as bytes."""
    raw = text.encode()
    middle = raw.index(b'"run_number"')
    for insert in (b"\xef\xbb\xbf", b"\0", b"\f", b"\v", b"\xc2\xa0", b"\xe2\x80\xa8", b" \t\r\n"):
        yield insert + raw
        yield raw + insert
        yield raw[:middle] + insert + raw[middle:]
    for bad in (b"\xff", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82", b"\x80",
                b"\xef\xbb\xbf", b"\0"):
        yield raw.replace(b'"physics_event"', b'"physics' + bad + b'_event"')
    yield raw.replace(b'"physics_event"', b'"physics_event')[:-1]


def random_edits(text, count, seed=99):
    rng = random.Random(seed)
    raw = text.encode()
    alphabet = b'{}[],:"\\0123456789.-eE tfn\0\xff'
    for _ in range(count):
        edited = bytearray(raw)
        for _ in range(rng.randint(1, 3)):
            where = rng.randrange(len(edited))
            kind = rng.random()
            if kind < 0.4:
                edited[where] = rng.choice(alphabet)
            elif kind < 0.7:
                del edited[where]
            else:
                edited.insert(where, rng.choice(alphabet))
        yield bytes(edited)


def top_levels():
    return ["[]", "3", '"spill"', "null", "true", "[{}]", " ", "{}", "{} {}", "{}}", "{"]


BASE = base_spill()
BASE_TEXT = json.dumps(BASE)
MUTATIONS = {
    "type swaps": lambda: type_swaps(BASE),
    "number spellings": lambda: number_spellings(BASE),
    "truncations": lambda: truncations(BASE_TEXT),
    "duplicate members": lambda: duplicate_members(BASE),
    "deep nesting": lambda: nesting(BASE),
    "bad escapes": bad_escapes,
    "byte order marks, NUL bytes, white space, bad UTF-8": lambda: odd_bytes(BASE_TEXT),
    "random edits": lambda: random_edits(BASE_TEXT, 400),
    "top levels": top_levels,
}


@pytest.mark.parametrize("family", list(MUTATIONS))
def test_mutated_spills_decode_alike(qxt_decode, hooks, reducer, family):
    kinds = set()
    for text in MUTATIONS[family]():
        kinds.add(check_same_outcome(qxt_decode, hooks, reducer, text)[0])
        if isinstance(text, bytes):
            try:
                text = text.decode()
            except UnicodeDecodeError:
                continue
            check_same_outcome(qxt_decode, hooks, reducer, text)
    assert kinds, "no texts"


def test_spill_json_type_table_decodes_alike(qxt_decode, hooks, reducer):
    outcomes = {name: check_same_outcome(qxt_decode, hooks, reducer, text)[0]
                for name, text in hooks.spill_json_cases()}
    assert outcomes.pop("example") == "data"
    assert set(outcomes.values()) == {"error"}


def test_str_that_has_no_utf8_form(qxt_decode, hooks, reducer):
    for text in ('{"daq_event_type": "\ud800"}', "\udcff" + BASE_TEXT):
        assert check_same_outcome(qxt_decode, hooks, reducer, text)[0] == "error"


# ---------------------------------------------------------------------------
# Fuzzing corpora: every file in the folders under fuzz/ that hold no code.

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hh", ".py", ".txt", ".sh", ".cmake", ".md", ".dict"}


def corpus_files():
    fuzz = SOURCE_DIR / "fuzz"
    if not fuzz.is_dir():
        return []
    return sorted(p for p in fuzz.rglob("*") if p.is_file() and p.parent != fuzz and
                  "tests" not in p.relative_to(fuzz).parts and p.suffix not in SOURCE_SUFFIXES)


def test_fuzzing_corpus_decodes_alike(qxt_decode, hooks, reducer):
    files = corpus_files()
    if not files:
        pytest.skip("no fuzzing corpus under fuzz/")
    for path in files:
        check_same_outcome(qxt_decode, hooks, reducer, path.read_bytes())
