#ifndef CONVERTER_FREEDMEMORY_HH
#define CONVERTER_FREEDMEMORY_HH

#include <cstddef>

namespace ZOLT {

/// The allocator keeps what a call freed for later calls, most of it in
/// blocks too small to go back to the system on their own: the tree of one
/// 100 MB spill left the process at 1.4 GB for good. That memory is worth
/// keeping while spills that large keep coming (touching it afresh costs
/// about a third more time per spill), and is handed back once they stop.
namespace freed_memory {

/// Texts beyond this size count as large.
const std::size_t kLargeText = std::size_t(8) << 20;

/// Notes that the calling thread converted a text of that many bytes.
void note_text(std::size_t bytes);

/// Held for the length of one call (process, a decode, or death), from before
/// its input is made until after it is gone. On the way out it hands the freed
/// memory back to the system when a large text was read since the last time
/// and this call read one of less than half its size, or ends the run.
///
/// A call that reads no text (process of a Data proxy or a capsule) says
/// nothing about the size of the spills that come: in a pipeline that decodes
/// each large text and then processes its record, it would otherwise hand the
/// memory back after every spill, for the next decode to touch afresh.
class CallScope {
 public:
  enum Kind { kCall, kEndOfRun };

  explicit CallScope(Kind kind = kCall);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Kind _kind;
};

/// The largest text noted since memory was last handed back, for the tests.
std::size_t largest_text_kept_for();

}  // namespace freed_memory

}  // namespace ZOLT

#endif
