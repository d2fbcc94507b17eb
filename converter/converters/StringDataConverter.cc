/*
 * Parses a JSON text into a tree, then builds the Data from that tree.
 */
#include "converter/converters/StringDataConverter.hh"

#include <memory>

#include "converter/FreedMemory.hh"
#include "converter/JsonTrees.hh"
#include "converter/converters/StringJsonConverter.hh"
#include "core/converters/JsonCppSpillConverter.hh"

namespace ZOLT {

Data* StringDataConverter::_convert(const std::string* text) const {
  freed_memory::note_text(text->size());
  // Owned here, so a throw from the second step still frees the tree.
  const OwnedJsonTree json(StringJsonConverter().convert(text));
  return JsonCppSpillConverter().convert(json.get());
}

}  // namespace ZOLT
