#ifndef CONVERTER_CONVERTERS_PYDICTDATACONVERTER_HH
#define CONVERTER_CONVERTERS_PYDICTDATACONVERTER_HH

#include <Python.h>

#include "converter/ConverterBase.hh"
#include "core/records/Data.hh"

namespace ZOLT {

/// Python dictionary to Data: PyDictStringConverter, then StringDataConverter.
/// Needs the interpreter lock; the dictionary's reference count is left as it was.
class PyDictDataConverter : public ConverterBase<PyObject, Data> {
 public:
  PyDictDataConverter() : ConverterBase<PyObject, Data>("PyDictDataConverter") {}
  ~PyDictDataConverter() override {}

 protected:
  /// A new Data built from dict. The failures of both steps pass unchanged
  /// (see PyDictStringConverter and StringDataConverter); the intermediate
  /// text is released on every path.
  Data* _convert(const PyObject* dict) const override;
};

}  // namespace ZOLT

#endif
