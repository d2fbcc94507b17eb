// libFuzzer's entry for qxt_decode's fast lane against the chain: built only
// by scripts/run-fuzz.sh and the tests' fuzz build (clang, -DQXT_FUZZ=ON).
#include <cstddef>
#include <cstdint>

#include "fuzz/DecoderChainTarget.hh"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qxt_fuzz::run_decoder_against_chain(data, size);
  return 0;
}
