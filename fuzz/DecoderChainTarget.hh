#ifndef FUZZ_DECODERCHAINTARGET_HH
#define FUZZ_DECODERCHAINTARGET_HH

#include <cstddef>
#include <cstdint>

namespace qxt_fuzz {

/// Feeds one input, taken as a spill's JSON text, to qxt_decode's fast lane
/// (try_decode_spill, simdjson's DOM walked into the records) and to the
/// framework's chain (JsonWrapper::StringToJson and JsonCppSpillConverter),
/// which judges every text the fast lane declines. Aborts on any difference:
/// a text the fast lane takes and the chain refuses, a Data that differs in
/// any field (numbers to the bit), or decode_spill not giving the chain's
/// answer, Data or error, word for word. Needs no interpreter.
void run_decoder_against_chain(const std::uint8_t* data, std::size_t size);

}  // namespace qxt_fuzz

#endif
