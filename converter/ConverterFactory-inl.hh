/*
 * Ties each input type to the converter that makes a Data from it, and runs that converter. The
 * choice is made at compile time: convert names ConverterFor<In, Out>::type, so a std::string
 * input, for example, creates a StringDataConverter. The specialisations must stand before any use
 * of their pair, and they rely on the templates that ConverterFactory.hh declares before it
 * includes this code.
 */
#ifndef CONVERTER_CONVERTERFACTORY_INL_HH
#define CONVERTER_CONVERTERFACTORY_INL_HH

#include <Python.h>

#include <memory>
#include <string>

#include "converter/DisallowedConverter.hh"
#include "converter/IConverter.hh"
#include "converter/converters/DataDataConverter.hh"
#include "converter/converters/PyDictDataConverter.hh"
#include "converter/converters/StringDataConverter.hh"
#include "core/converters/JsonCppSpillConverter.hh"
#include "core/records/Data.hh"
#include "core/records/ImageData.hh"
#include "core/records/JobFooterData.hh"
#include "core/records/JobHeaderData.hh"
#include "core/records/RunFooterData.hh"
#include "core/records/RunHeaderData.hh"
#include "json/value.h"

namespace ZOLT {

// PyObject as a type does not say that the object is a dict; unwrap_pyobject takes this row only
// with the copy PyDict_Copy made.
template <> struct ConverterFor<PyObject, Data> { using type = PyDictDataConverter; };
template <> struct ConverterFor<std::string, Data> { using type = StringDataConverter; };
template <> struct ConverterFor<Json::Value, Data> { using type = JsonCppSpillConverter; };
template <> struct ConverterFor<Data, Data> { using type = DataDataConverter; };
// The disallowed rows are still needed: unwrap_pyobject instantiates convert for these record
// types too, so the refusal has to come at run time.
template <> struct ConverterFor<JobHeaderData, Data> { using type = DisallowedConverter<JobHeaderData, Data>; };
template <> struct ConverterFor<JobFooterData, Data> { using type = DisallowedConverter<JobFooterData, Data>; };
template <> struct ConverterFor<RunHeaderData, Data> { using type = DisallowedConverter<RunHeaderData, Data>; };
template <> struct ConverterFor<RunFooterData, Data> { using type = DisallowedConverter<RunFooterData, Data>; };
template <> struct ConverterFor<ImageData, Data> { using type = DisallowedConverter<ImageData, Data>; };

template <typename In, typename Out>
Out* ConverterFactory::convert(In* in) const {
  // Held through the interface and by a unique_ptr, so the converter is gone
  // before any exception from it reaches the caller, whatever its type.
  std::unique_ptr<IConverter<In, Out>> converter(new typename ConverterFor<In, Out>::type());
  return converter->convert(in);
}

}  // namespace ZOLT

#endif
