#ifndef CONVERTER_CONVERTERS_PYDICTSTRINGCONVERTER_HH
#define CONVERTER_CONVERTERS_PYDICTSTRINGCONVERTER_HH

#include <Python.h>

#include <string>

#include "converter/ConverterBase.hh"

namespace ZOLT {

/// Serialises a Python dictionary (or an instance of a dict subclass) to its
/// JSON text with Python's own json.dumps, default options. Needs the
/// interpreter lock. The dictionary's reference count is left as it was.
class PyDictStringConverter : public ConverterBase<PyObject, std::string> {
 public:
  PyDictStringConverter() : ConverterBase<PyObject, std::string>("PyDictStringConverter") {}
  ~PyDictStringConverter() override {}

 protected:
  /// A new string holding the JSON text. Throws Exception (level 0,
  /// "PyDictStringConverter::_convert") with "PyDict was NULL" for a non-dict,
  /// "Failed to import json", "Failed to get dumps function", or "Failed to
  /// extract string from dumps output" (dumps raised or gave no str). A
  /// failing Python call leaves its Python error set; the caller decides what
  /// Python finally sees.
  std::string* _convert(const PyObject* dict) const override;
};

}  // namespace ZOLT

#endif
