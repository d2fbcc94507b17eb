#ifndef CONVERTER_CONVERTERS_DATADATACONVERTER_HH
#define CONVERTER_CONVERTERS_DATADATACONVERTER_HH

#include "converter/ConverterBase.hh"
#include "core/records/Data.hh"

namespace ZOLT {

/// Copies a Data record.
class DataDataConverter : public ConverterBase<Data, Data> {
 public:
  DataDataConverter() : ConverterBase<Data, Data>("DataDataConverter") {}
  ~DataDataConverter() override {}

 protected:
  /// A new, independent deep copy of in.
  Data* _convert(const Data* in) const override;
};

}  // namespace ZOLT

#endif
