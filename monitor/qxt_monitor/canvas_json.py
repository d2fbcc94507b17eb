"""Reading and writing JSROOT canvas documents with their object references.

JSROOT numbers every JSON object of a document in the order its opening brace appears, and a
later `{"$ref": N}` stands for object N. `load_canvas` turns those references into the objects
themselves, so that a document can be edited as a tree; `dump_canvas` numbers the objects
afresh and writes a second appearance of an object as a reference to its first, so that an
edited document keeps resolving (a legend entry that points one object off draws a black
line without any error).
"""

import json
import math

REF_KEY = "$ref"


def _is_reference(value):
    return isinstance(value, dict) and len(value) == 1 and REF_KEY in value


def resolve_references(document):
    """Replaces every {"$ref": N} of a parsed document by object N; returns the document.

    Raises ValueError for a reference to an object that does not come before it.
    """
    numbered = []

    def visit(value):
        if isinstance(value, dict):
            numbered.append(value)
            for key, item in value.items():
                value[key] = resolved(item)
        elif isinstance(value, list):
            for index, item in enumerate(value):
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
    """A canvas document from a file, references resolved; raises OSError or ValueError."""
    with open(path, "rb") as stream:
        return parse_canvas(stream.read())


def _number_text(value):
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError(f"{value} cannot be written to a canvas document")
        if value.is_integer() and abs(value) < 1e15:
            return str(int(value))
        return repr(value)
    return json.dumps(value)


def dump_canvas(document):
    """Compact JSON text of a document; objects met again are written as references."""
    numbers = {}
    parts = []

    def write(value):
        if isinstance(value, dict):
            if id(value) in numbers:
                parts.append('{"%s":%d}' % (REF_KEY, numbers[id(value)]))
                return
            numbers[id(value)] = len(numbers)
            parts.append("{")
            for index, (key, item) in enumerate(value.items()):
                if index:
                    parts.append(",")
                parts.append(json.dumps(key))
                parts.append(":")
                write(item)
            parts.append("}")
        elif isinstance(value, (list, tuple)):
            parts.append("[")
            for index, item in enumerate(value):
                if index:
                    parts.append(",")
                write(item)
            parts.append("]")
        else:
            parts.append(_number_text(value))

    write(document)
    return "".join(parts)


def iter_objects(value):
    """Every JSON object of a (resolved) document once, depth first in document order."""
    seen = set()
    stack = [value]
    while stack:
        item = stack.pop()
        if isinstance(item, dict):
            if id(item) in seen:
                continue
            seen.add(id(item))
            yield item
            stack.extend(reversed(list(item.values())))
        elif isinstance(item, list):
            stack.extend(reversed(item))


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
