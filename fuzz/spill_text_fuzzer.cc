// libFuzzer's entry: built only by scripts/run-fuzz.sh (clang, -DQXT_FUZZ=ON).
#include <cstddef>
#include <cstdint>

#include "fuzz/SpillTextTarget.hh"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qxt_fuzz::run_spill_text(data, size);
  return 0;
}
