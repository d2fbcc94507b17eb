#include "core/records/RecordMemory.hh"

#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <new>

// A spill of 100 events is some 7000 records, each allocated and freed on its
// own, and process() copies a Data twice. The general allocator keeps only a
// few freed blocks of each size at hand; beyond those, its frees queue up and
// are merged later, and a large request then walks them all. Handing freed
// records back to it one by one among the vectors they own also fragments its
// heap, which made a pool of freed blocks on top of it slower, not faster.
//
// So records live apart from the general heap: in one reserved range of
// address space, carved into runs of blocks of one size. Each thread keeps a
// list of freed blocks per size and takes from it first, then from its
// current run. Blocks freed on another thread than the one that took them
// simply join that thread's list. A thread that ends gives its lists to a
// shared list per size, which threads take from before they start a new run.
// When the range is used up, records come from the general heap and go back to
// it, so the range caps what the pool can keep.

namespace ZOLT {

#ifdef QXT_RECORD_POOL_OFF

void* allocate_record_memory(std::size_t size) { return ::operator new(size); }

void release_record_memory(void* block, std::size_t size) noexcept { ::operator delete(block, size); }

#else

namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = 16;  // blocks of 16, 32, ... 256 bytes
constexpr std::size_t kRunBytes = std::size_t(64) << 10;
// Address space only: pages cost memory once records are written to them.
constexpr std::size_t kRangeBytes = std::size_t(64) << 20;

std::size_t class_of(std::size_t size) { return (size + kGranule - 1) / kGranule - 1; }
std::size_t block_size(std::size_t size_class) { return (size_class + 1) * kGranule; }

struct FreeBlock {
  FreeBlock* next;
};

// The reserved range and the lists that ended threads left; never destroyed,
// since records may be freed during static destruction.
class RecordRange {
 public:
  static RecordRange& instance() {
    static RecordRange* range = new RecordRange();
    return *range;
  }

  bool contains(const void* block) const {
    const char* p = static_cast<const char*>(block);
    return p >= _begin && p < _end;
  }

  // A new run of kRunBytes, or null when the range is used up.
  char* take_run() {
    const std::size_t offset = _used.fetch_add(kRunBytes, std::memory_order_relaxed);
    if (!_begin || offset + kRunBytes > static_cast<std::size_t>(_end - _begin)) return nullptr;
    return _begin + offset;
  }

  // The whole shared list of one size, or null.
  FreeBlock* take_list(std::size_t size_class) {
    std::lock_guard<std::mutex> lock(_mutex);
    FreeBlock* list = _lists[size_class];
    _lists[size_class] = nullptr;
    return list;
  }

  void give_list(std::size_t size_class, FreeBlock* first, FreeBlock* last) {
    std::lock_guard<std::mutex> lock(_mutex);
    last->next = _lists[size_class];
    _lists[size_class] = first;
  }

 private:
  RecordRange() {
    void* range = mmap(nullptr, kRangeBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return;  // every record then comes from the heap
    _begin = static_cast<char*>(range);
    _end = _begin + kRangeBytes;
  }

  char* _begin = nullptr;
  char* _end = nullptr;
  std::atomic<std::size_t> _used{0};
  std::mutex _mutex;
  FreeBlock* _lists[kClasses] = {};
};

// Trivially destructible, so that it can be used as long as the thread runs.
struct ThreadCache {
  FreeBlock* free[kClasses];
  char* run_next[kClasses];
  char* run_end[kClasses];
  bool drain_armed;
  bool ended;  // the thread is ending: blocks go to the shared lists
};

thread_local ThreadCache t_cache = {};

void give_to_shared_list(std::size_t size_class, FreeBlock* list) {
  if (!list) return;
  FreeBlock* last = list;
  while (last->next) last = last->next;
  RecordRange::instance().give_list(size_class, list, last);
}

// What is left of a run, as a list of free blocks.
FreeBlock* blocks_left_in_run(std::size_t size_class, ThreadCache& cache) {
  FreeBlock* list = nullptr;
  const std::size_t size = block_size(size_class);
  for (char* p = cache.run_next[size_class]; p && p + size <= cache.run_end[size_class]; p += size) {
    FreeBlock* block = reinterpret_cast<FreeBlock*>(p);
    block->next = list;
    list = block;
  }
  cache.run_next[size_class] = cache.run_end[size_class] = nullptr;
  return list;
}

// Hands the thread's free blocks and unused runs to the shared lists.
struct CacheDrain {
  ~CacheDrain() {
    t_cache.ended = true;
    for (std::size_t c = 0; c < kClasses; ++c) {
      give_to_shared_list(c, t_cache.free[c]);
      t_cache.free[c] = nullptr;
      give_to_shared_list(c, blocks_left_in_run(c, t_cache));
    }
  }
  void arm() { t_cache.drain_armed = true; }
};

thread_local CacheDrain t_drain;

void* take_block(std::size_t size_class, ThreadCache& cache) {
  if (FreeBlock* block = cache.free[size_class]) {
    cache.free[size_class] = block->next;
    return block;
  }
  const std::size_t size = block_size(size_class);
  if (cache.run_next[size_class] && cache.run_next[size_class] + size <= cache.run_end[size_class]) {
    void* block = cache.run_next[size_class];
    cache.run_next[size_class] += size;
    return block;
  }
  return nullptr;
}

// The slow path: the shared list, or a new run, or the heap.
void* refill_and_take(std::size_t size_class, ThreadCache& cache) {
  RecordRange& range = RecordRange::instance();
  if (!cache.ended) {
    if (!cache.drain_armed) t_drain.arm();
    cache.free[size_class] = range.take_list(size_class);
    if (!cache.free[size_class]) {
      if (char* run = range.take_run()) {
        cache.run_next[size_class] = run;
        cache.run_end[size_class] = run + kRunBytes;
      }
    }
    if (void* block = take_block(size_class, cache)) return block;
  }
  return ::operator new(block_size(size_class));
}

}  // namespace

void* allocate_record_memory(std::size_t size) {
  const std::size_t size_class = class_of(size);
  if (size_class >= kClasses) return ::operator new(size);
  ThreadCache& cache = t_cache;
  if (void* block = take_block(size_class, cache)) return block;
  return refill_and_take(size_class, cache);
}

void release_record_memory(void* block, std::size_t size) noexcept {
  if (!block) return;
  if (!RecordRange::instance().contains(block)) {
    ::operator delete(block);
    return;
  }
  const std::size_t size_class = class_of(size);
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  ThreadCache& cache = t_cache;
  if (cache.ended) {
    freed->next = nullptr;
    RecordRange::instance().give_list(size_class, freed, freed);
    return;
  }
  if (!cache.drain_armed) t_drain.arm();
  freed->next = cache.free[size_class];
  cache.free[size_class] = freed;
}

#endif

}  // namespace ZOLT
