"""Canvas documents written with other contents, from a template of each shape.

What the monitor writes besides the reducer's own canvas files (the recent window's
canvases, the canvases with a reference drawn over them) is one of the reducer's canvases
with other numbers in the same places, and maybe objects drawn over it. The JSON text of
such a document is made once per shape, with holes where the numbers go
(DocumentTemplate); each writing fills the holes. The text is what dump_canvas writes for
the document with those numbers, byte for byte.

The shape is the reducer's document (parsed once) and what a decoration adds to it; the
numbers of the reducer's histograms, the first histogram's title and every text's title and
position are filled at each writing, so nothing of them is taken from the document.
"""

import json
import re

from qxt_monitor.canvas.canvas_set import text_objects
from qxt_monitor.canvas.document import copy_with_map, document_objects, dump_canvas, primitives
from qxt_monitor.canvas.histograms import histogram_objects

_SLOT = "@qxt-slot-{}@"
_SLOTS = re.compile(r'"@qxt-slot-(\d+)@"')
_PAD_CLASSES = ("TCanvas", "TPad")
TEXT_MEMBERS = ("fTitle", "fX", "fY")
_TEXT_FIELDS = {"fTitle": "title", "fX": "x", "fY": "y"}


def dump_value(value):
    """One value as dump_canvas writes it; raises ValueError for NaN or infinity."""
    return json.dumps(value, separators=(",", ":"), allow_nan=False)


class DocumentTemplate:
    """The JSON text of a document with holes at some (object, member) slots."""

    def __init__(self, document, slots):
        """document: a resolved document to mark (it is changed: give a copy); slots: (object,
        member) pairs of its objects, each object's member once."""
        for number, (item, key) in enumerate(slots):
            item[key] = _SLOT.format(number)
        text = dump_canvas(document)
        self._fragments, self._order = [], []
        start = 0
        for match in _SLOTS.finditer(text):
            self._fragments.append(text[start:match.start()])
            self._order.append(int(match.group(1)))
            start = match.end()
        self._fragments.append(text[start:])
        if sorted(self._order) != list(range(len(slots))):
            raise ValueError("a slot of the template is missing from its document, or written twice")

    def fill(self, values):
        """The text with values (in the order of the slots) in the holes; raises ValueError for
        a number JSON cannot hold."""
        pieces = [self._fragments[0]]
        for number, fragment in zip(self._order, self._fragments[1:]):
            pieces.append(dump_value(values[number]))
            pieces.append(fragment)
        return "".join(pieces)


class CanvasWriter:
    """Writes one of the reducer's canvases with the contents given.

    document: the canvas as the reducer wrote it (resolved, read only), which gives the shape.
    A decoration draws objects over the canvas; it has shape(writer, histograms), a key of
    what it adds for these histograms; decorate(writer, document, pads, histograms), which
    adds that to a copy of the document (pads: the copy's pads) and returns the slots of the
    numbers it needs; and values(writer, histograms), those numbers in the same order.
    """

    def __init__(self, document):
        self.document = document
        objects = document_objects(document)
        self.histogram_objects = histogram_objects(document, objects)
        self.text_objects = text_objects(objects)
        # The members of each text that a writing fills: those the reducer writes.
        self._text_members = [[key for key in TEXT_MEMBERS if key in item] for item in self.text_objects]
        self.pads = [item for item in objects if item.get("_typename") in _PAD_CLASSES]
        position = {id(item): index for index, item in enumerate(self.histogram_objects)}
        # The positions, among the canvas's histograms, of those drawn on each pad.
        self.pad_histograms = [[position[id(item)] for item, _ in primitives(pad) if id(item) in position]
                               for pad in self.pads]
        self._templates = {}

    def first_title(self):
        """The title of the canvas's first histogram, as the reducer wrote it."""
        return self.histogram_objects[0].get("fTitle", "") if self.histogram_objects else None

    def text(self, histograms, texts, first_title=None, decoration=None):
        """The canvas's JSON text with `histograms` (a Histogram for each of its histogram
        objects, in order), `texts` (a Text for each text object), the first histogram titled
        first_title (or as written) and the decoration drawn; raises ValueError for a number
        JSON cannot hold."""
        members = [histogram.document_members() for histogram in histograms]
        shape = (tuple(tuple(item) for item in members), decoration.shape(self, histograms) if decoration else None)
        values = [value for item in members for value in item.values()]
        if self.histogram_objects:
            values.append(self.first_title() if first_title is None else first_title)
        for text, keys in zip(texts, self._text_members):
            values += [getattr(text, _TEXT_FIELDS[key]) for key in keys]
        template = self._templates.get(shape)
        if template is None:
            template = self._templates[shape] = self._template(members, values, histograms, decoration)
        if decoration:
            values += decoration.values(self, histograms)
        return template.fill(values)

    def _template(self, members, values, histograms, decoration):
        """The template of a shape, made from the document with these values (those of the
        writer's own slots) in it, so that a decoration draws over the canvas as it stands."""
        copy, copied = copy_with_map(self.document)
        slots = [(copied[id(item)], key) for item, item_members in zip(self.histogram_objects, members)
                 for key in item_members]
        if self.histogram_objects:
            slots.append((copied[id(self.histogram_objects[0])], "fTitle"))
        slots += [(copied[id(item)], key) for item, keys in zip(self.text_objects, self._text_members) for key in keys]
        for (item, key), value in zip(slots, values):
            item[key] = value
        if decoration:
            slots += decoration.decorate(self, copy, [copied[id(pad)] for pad in self.pads], histograms)
        return DocumentTemplate(copy, slots)
