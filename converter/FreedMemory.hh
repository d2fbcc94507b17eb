#ifndef CONVERTER_FREEDMEMORY_HH
#define CONVERTER_FREEDMEMORY_HH

#include <cstddef>

namespace ZOLT {

/// The allocator keeps what a call freed for later calls, most of it in
/// blocks too small to go back to the system on their own, so one spill of
/// 100 MB would leave the process at its peak for good. A conversion of a
/// text notes the text's size; when the call that read it ends, a text of
/// more than kLargeText bytes has the freed memory handed back to the system.
namespace freed_memory {

const std::size_t kLargeText = std::size_t(8) << 20;

/// Notes that the calling thread converted a text of that many bytes.
void note_text(std::size_t bytes);

/// Held for the length of one call, from before its input is made until
/// after it is gone: on the way out it hands freed memory back when the call
/// read a large text, and forgets the texts noted.
class GiveBackAtCallEnd {
 public:
  GiveBackAtCallEnd();
  ~GiveBackAtCallEnd();
  GiveBackAtCallEnd(const GiveBackAtCallEnd&) = delete;
  GiveBackAtCallEnd& operator=(const GiveBackAtCallEnd&) = delete;
};

}  // namespace freed_memory

}  // namespace ZOLT

#endif
