#include "converter/FreedMemory.hh"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ZOLT {

namespace freed_memory {

namespace {

thread_local std::size_t largest_text = 0;

void give_back() {
#if defined(__GLIBC__)
  // Walks the allocator's free blocks and returns their whole pages; about
  // 10 ms for every 100 MB freed, a few percent of the time such a text takes.
  malloc_trim(0);
#endif
}

}  // namespace

void note_text(std::size_t bytes) {
  if (bytes > largest_text) largest_text = bytes;
}

GiveBackAtCallEnd::GiveBackAtCallEnd() { largest_text = 0; }

GiveBackAtCallEnd::~GiveBackAtCallEnd() {
  if (largest_text > kLargeText) give_back();
  largest_text = 0;
}

}  // namespace freed_memory

}  // namespace ZOLT
