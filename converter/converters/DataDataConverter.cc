/*
 * Copies a record with Data's copy constructor; the caller owns the result.
 */
#include "converter/converters/DataDataConverter.hh"

namespace ZOLT {

Data* DataDataConverter::_convert(const Data* in) const { return new Data(*in); }

}  // namespace ZOLT
