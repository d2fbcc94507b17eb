#ifndef DECODER_SPILLDECODER_HH
#define DECODER_SPILLDECODER_HH

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/records/Data.hh"

namespace ZOLT {

/// The Data of a spill's JSON text (see core/converters/spill-json.md), built
/// straight from a validated simdjson DOM through the records' accessors, or an
/// empty pointer when this fast lane declines the text. It declines every text
/// that JsonWrapper::StringToJson and JsonCppSpillConverter would refuse, and a
/// few that they accept: a known member given twice in one object, integers
/// beyond 64 bits, a byte order mark, nesting deeper than kDecoderMaxDepth. A
/// declined text is left to that chain, which decides it and words its error.
/// A text it takes gives the Data the chain gives, field for field.
/// Thread-safe; each thread keeps its own parser. Throws only std::bad_alloc.
std::unique_ptr<Data> try_decode_spill(std::string_view text);

/// The Data of a spill's JSON text: try_decode_spill, or for a declined text
/// JsonWrapper::StringToJson then JsonCppSpillConverter, whose exceptions
/// leave unchanged.
std::unique_ptr<Data> decode_spill(const std::string& text);

/// Nesting levels the fast lane parses; a spill needs nine.
constexpr std::size_t kDecoderMaxDepth = 64;

/// A thread's parser keeps its buffers between calls for texts up to this
/// size; the buffers a longer text needed are released when its call ends.
constexpr std::size_t kDecoderWorkingTextBytes = std::size_t(1) << 20;

/// The longest text the calling thread's parser takes without allocating.
std::size_t decoder_capacity();

}  // namespace ZOLT

#endif
