/*
 * Chains two converters through an intermediate JSON text, which its unique_ptr frees even when
 * the second step throws.
 */
#include "converter/converters/PyDictDataConverter.hh"

#include <memory>
#include <string>

#include "converter/converters/PyDictStringConverter.hh"
#include "converter/converters/StringDataConverter.hh"

namespace ZOLT {

Data* PyDictDataConverter::_convert(const PyObject* dict) const {
  std::unique_ptr<std::string> text(PyDictStringConverter().convert(dict));
  return StringDataConverter().convert(text.get());
}

}  // namespace ZOLT
