#include "converter/FreedMemory.hh"

#include <algorithm>

#include <dlfcn.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ZOLT {

namespace freed_memory {

namespace {

thread_local std::size_t largest_this_call = 0;
thread_local bool read_text_this_call = false;
thread_local std::size_t largest_since_handed_back = 0;

// jemalloc's mallctl when jemalloc is the process's allocator (preloaded, so
// that it is in the global scope: scripts/allocator-env.sh), else null.
using ControlFunction = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
ControlFunction process_allocator_control() {
  static const ControlFunction control =
      reinterpret_cast<ControlFunction>(dlsym(RTLD_DEFAULT, "mallctl"));
  return control;
}

void hand_back() {
  if (const ControlFunction control = process_allocator_control()) {
    // The process keeps what it frees (dirty_decay_ms:-1) until told: every
    // arena (4096 names them all) hands its freed pages back.
    control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
#if defined(__GLIBC__)
  // Walks the allocator's free blocks and returns their whole pages, about
  // 10 ms for every 100 MB freed.
  malloc_trim(0);
#endif
}

}  // namespace

void note_text(std::size_t bytes) {
  largest_this_call = std::max(largest_this_call, bytes);
  read_text_this_call = true;
}

CallScope::CallScope(Kind kind) : _kind(kind) {
  largest_this_call = 0;
  read_text_this_call = false;
}

CallScope::~CallScope() {
  const std::size_t largest = std::max(largest_since_handed_back, largest_this_call);
  const bool decides = read_text_this_call || _kind == kEndOfRun;
  if (decides && largest > kLargeText && largest_this_call < largest / 2) {
    hand_back();
    largest_since_handed_back = 0;
  } else {
    largest_since_handed_back = largest;
  }
  largest_this_call = 0;
  read_text_this_call = false;
}

std::size_t largest_text_kept_for() { return largest_since_handed_back; }

}  // namespace freed_memory

}  // namespace ZOLT
