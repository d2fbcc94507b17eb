"""Reading and writing JSROOT canvas documents with their object references.

JSROOT numbers every JSON object of a document in the order its opening brace appears, and a
later `{"$ref": N}` stands for object N. `load_canvas` turns those references into the objects
themselves, so that a document can be edited as a tree; `dump_canvas` numbers the objects
afresh and writes a second appearance of an object as a reference to its first, so that an
edited document keeps resolving (a legend entry that points one object off draws a black
line without any error).
"""

import json

from qxt_monitor.input_files import parse_json, read_regular_file

REF_KEY = "$ref"


def _is_reference(value):
    return isinstance(value, dict) and len(value) == 1 and REF_KEY in value


def _containers(values):
    """The objects and arrays among some values (a dict's values or an array's items).

    The arrays of a canvas document hold one kind of item: a bin array numbers only, a
    list of primitives objects only. An array whose first item is not a container is
    passed over whole, which keeps walking a document from touching every bin.
    """
    if isinstance(values, list) and (not values or not isinstance(values[0], (dict, list))):
        return []
    return [value for value in values if isinstance(value, (dict, list))]


def resolve_references(document):
    """Replaces every {"$ref": N} of a parsed document by object N; returns the document.

    Raises ValueError for a reference to an object that does not come before it.
    """
    numbered = []

    def visit(value):
        if isinstance(value, dict):
            numbered.append(value)
            for key, item in value.items():
                if isinstance(item, (dict, list)):
                    value[key] = resolved(item)
        elif _containers(value):
            for index, item in enumerate(value):
                if isinstance(item, (dict, list)):
                    value[index] = resolved(item)

    def resolved(item):
        if _is_reference(item):
            number = item[REF_KEY]
            if not isinstance(number, int) or not 0 <= number < len(numbered):
                raise ValueError(f"reference {number} does not point at an earlier object")
            return numbered[number]
        visit(item)
        return item

    visit(document)
    return document


def parse_canvas(text):
    """A canvas document from JSON text or bytes, references resolved; raises ValueError."""
    return resolve_references(json.loads(text))


def load_canvas(path):
    """A canvas document from a file (a regular file of bounded size), references resolved;
    raises OSError or ValueError."""
    document = parse_json(read_regular_file(path))
    if not isinstance(document, dict):
        raise ValueError(f"not a canvas: the file holds {_json_kind(document)}, not a JSON object")
    try:
        return resolve_references(document)
    except RecursionError:
        raise ValueError("it is nested too deeply to be read") from None


def _json_kind(value):
    if value is None:
        return "null"
    return {bool: "a boolean", int: "a number", float: "a number", str: "a string", list: "an array"}[type(value)]


def _with_references(document):
    """A copy of the containers of a document in which an object met again is {"$ref": N}.

    Objects are numbered in the order their braces open in the written text, as JSROOT
    counts them; arrays of plain values are shared, not copied.
    """
    numbers = {}

    def copy_of(value):
        if isinstance(value, dict):
            if id(value) in numbers:
                return {REF_KEY: numbers[id(value)]}
            numbers[id(value)] = len(numbers)
            return {key: copy_of(item) if isinstance(item, (dict, list, tuple)) else item
                    for key, item in value.items()}
        if _containers(value):
            return [copy_of(item) if isinstance(item, (dict, list, tuple)) else item for item in value]
        return value

    return copy_of(document)


def dump_document(document):
    """Compact JSON text of a document as it stands (references, if any, as they are).

    Raises ValueError for a number JSON cannot hold (NaN, infinity).
    """
    return json.dumps(document, separators=(",", ":"), allow_nan=False)


def dump_canvas(document):
    """Compact JSON text of a (resolved) document; objects met again are written as references.

    Raises ValueError for a number JSON cannot hold (NaN, infinity).
    """
    return dump_document(_with_references(document))


def copy_canvas(document):
    """A deep copy of a document that keeps its shared objects shared (bin arrays copied flat)."""
    return copy_with_map(document)[0]


def copy_with_map(document):
    """copy_canvas's copy of a document, and {id(original object): its copy}."""
    copies = {}

    def copy_of(value):
        if isinstance(value, dict):
            if id(value) not in copies:
                copies[id(value)] = made = {}
                made.update((key, copy_of(item)) for key, item in value.items())
            return copies[id(value)]
        if isinstance(value, list):
            return [copy_of(item) for item in value] if _containers(value) else list(value)
        return value

    return copy_of(document), copies


def document_objects(value):
    """Every JSON object of a (resolved) document once, depth first in document order, as a list."""
    found = []
    seen = set()

    def visit(item):
        if isinstance(item, dict):
            if id(item) in seen:
                return
            seen.add(id(item))
            found.append(item)
            for member in item.values():
                if isinstance(member, (dict, list)):
                    visit(member)
        # The arrays of a canvas document hold one kind of item (see _containers).
        elif item and isinstance(item[0], (dict, list)):
            for member in item:
                if isinstance(member, (dict, list)):
                    visit(member)

    visit(value)
    return found


def iter_objects(value):
    """Every JSON object of a (resolved) document once, depth first in document order."""
    return iter(document_objects(value))


def primitives(pad):
    """The (object, draw option) pairs of a canvas or pad, in drawing order."""
    listing = pad.get("fPrimitives") or {}
    objects = listing.get("arr", [])
    options = listing.get("opt", [""] * len(objects))
    return list(zip(objects, options))


def set_primitives(pad, pairs):
    """Replaces the primitives of a canvas or pad with (object, draw option) pairs."""
    listing = pad.setdefault("fPrimitives", {"_typename": "TList", "name": "TList"})
    listing["arr"] = [obj for obj, _ in pairs]
    listing["opt"] = [option for _, option in pairs]
