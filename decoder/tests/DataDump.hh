#ifndef DECODER_TESTS_DATADUMP_HH
#define DECODER_TESTS_DATADUMP_HH

#include <string>

#include "core/records/Data.hh"

namespace ZOLT {

/// Every field of the record and of everything it owns, one record per line,
/// numbers exact (doubles in hexadecimal, so -0 and 0 differ), texts escaped:
/// two records are equal field for field when their dumps are equal.
std::string dump_data(const Data& data);

}  // namespace ZOLT

#endif
