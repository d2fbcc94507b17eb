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
// join that thread's list. A thread's list that grows beyond a few thousand
// blocks goes to a shared list per size, and so do the lists of a thread that
// ends; threads take from it before they start a new run, so what one thread
// frees, another that allocates gets.
// When the range is used up, records come from the general heap and go back to
// it, so the range caps what the pool can keep.

namespace ZOLT {

#ifdef QXT_RECORD_POOL_OFF

void* allocate_record_memory(std::size_t size) { return ::operator new(size); }

void release_record_memory(void* block, std::size_t size) noexcept { ::operator delete(block, size); }

bool is_pooled_record_memory(const void*) noexcept { return false; }

#else

namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = 16;  // blocks of 16, 32, ... 256 bytes
constexpr std::size_t kRunBytes = std::size_t(64) << 10;
// A thread's list of one size holds at most this many blocks; beyond it they
// go to the shared list, for the threads that allocate what this one frees.
constexpr std::size_t kListBlocks = 4096;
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

  // Up to `most` blocks of the shared list of one size, as a list; *taken
  // says how many.
  FreeBlock* take_list(std::size_t size_class, std::size_t most, std::size_t* taken) {
    std::lock_guard<std::mutex> lock(_mutex);
    FreeBlock* first = _lists[size_class];
    FreeBlock* last = nullptr;
    std::size_t count = 0;
    for (FreeBlock* block = first; block && count < most; block = block->next, ++count) last = block;
    if (last) {
      _lists[size_class] = last->next;
      last->next = nullptr;
    }
    *taken = count;
    return count ? first : nullptr;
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

struct ThreadCache {
  FreeBlock* free[kClasses];
  std::size_t free_count[kClasses];
  char* run_next[kClasses];
  char* run_end[kClasses];
};

// The calling thread's cache: null until its first record, then its own, and
// kEnded once the thread is ending. Initial-exec, so that finding it costs a
// load at a fixed offset from the thread pointer rather than a call: a record
// is allocated and freed in a few dozen instructions, and the call took a
// tenth of process() of a Data proxy. It takes 8 of the bytes glibc keeps for
// such variables of libraries loaded after start-up.
ThreadCache ended_marker;
ThreadCache* const kEnded = &ended_marker;
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache* t_cache = nullptr;

void give_to_shared_list(std::size_t size_class, FreeBlock* list) {
  if (!list) return;
  FreeBlock* last = list;
  while (last->next) last = last->next;
  RecordRange::instance().give_list(size_class, list, last);
}

// What is left of a run, as a list of free blocks.
FreeBlock* blocks_left_in_run(std::size_t size_class, const ThreadCache& cache) {
  FreeBlock* list = nullptr;
  const std::size_t size = block_size(size_class);
  for (char* p = cache.run_next[size_class]; p && p + size <= cache.run_end[size_class]; p += size) {
    FreeBlock* block = reinterpret_cast<FreeBlock*>(p);
    block->next = list;
    list = block;
  }
  return list;
}

// Made on a thread's first record; when the thread ends it hands the thread's
// free blocks and the rest of its runs to the shared lists.
struct CacheDrain {
  ~CacheDrain() {
    ThreadCache* cache = t_cache;
    t_cache = kEnded;
    if (!cache || cache == kEnded) return;
    for (std::size_t c = 0; c < kClasses; ++c) {
      give_to_shared_list(c, cache->free[c]);
      give_to_shared_list(c, blocks_left_in_run(c, *cache));
    }
    delete cache;
  }
  void arm() { armed = true; }
  bool armed = false;
};

thread_local CacheDrain t_drain;

// The calling thread's cache, made on its first use; null once the thread is
// ending (or when no memory is left for it).
ThreadCache* thread_cache() noexcept {
  ThreadCache* cache = t_cache;
  if (cache == kEnded) return nullptr;
  if (!cache) {
    cache = new (std::nothrow) ThreadCache();
    if (!cache) return nullptr;
    t_drain.arm();  // makes the drain, whose destructor runs when the thread ends
    t_cache = cache;
  }
  return cache;
}

void* take_block(std::size_t size_class, ThreadCache& cache) {
  if (FreeBlock* block = cache.free[size_class]) {
    cache.free[size_class] = block->next;
    --cache.free_count[size_class];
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
void* refill_and_take(std::size_t size_class) {
  if (ThreadCache* cache = thread_cache()) {
    RecordRange& range = RecordRange::instance();
    cache->free[size_class] =
        range.take_list(size_class, kListBlocks, &cache->free_count[size_class]);
    if (!cache->free[size_class]) {
      if (char* run = range.take_run()) {
        cache->run_next[size_class] = run;
        cache->run_end[size_class] = run + kRunBytes;
      }
    }
    if (void* block = take_block(size_class, *cache)) return block;
  }
  return ::operator new(block_size(size_class));
}

}  // namespace

void* allocate_record_memory(std::size_t size) {
  const std::size_t size_class = class_of(size);
  if (size_class >= kClasses) return ::operator new(size);
  ThreadCache* cache = t_cache;
  if (cache && cache != kEnded) {
    if (void* block = take_block(size_class, *cache)) return block;
  }
  return refill_and_take(size_class);
}

void release_record_memory(void* block, std::size_t size) noexcept {
  if (!block) return;
  RecordRange& range = RecordRange::instance();
  if (!range.contains(block)) {
    ::operator delete(block);
    return;
  }
  const std::size_t size_class = class_of(size);
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  ThreadCache* cache = t_cache;
  if (!cache || cache == kEnded) cache = thread_cache();
  if (!cache) {  // the thread is ending
    freed->next = nullptr;
    range.give_list(size_class, freed, freed);
    return;
  }
  freed->next = cache->free[size_class];
  cache->free[size_class] = freed;
  if (++cache->free_count[size_class] >= kListBlocks) {
    give_to_shared_list(size_class, cache->free[size_class]);
    cache->free[size_class] = nullptr;
    cache->free_count[size_class] = 0;
  }
}

bool is_pooled_record_memory(const void* block) noexcept {
  return RecordRange::instance().contains(block);
}

#endif

}  // namespace ZOLT
