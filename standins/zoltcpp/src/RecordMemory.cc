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
// join that thread's list. A thread's list that grows beyond 256 kB goes to a
// shared shelf of lists of that size, and so do the lists of a thread that
// ends; threads take from it before they start a new run, so what one thread
// frees, another that allocates gets. When the range is used up, records come
// from the general heap and go back to it, so the range caps what the pool can
// keep; and once no record is alive after a spill that needed much of it, the
// range goes back to the system.

namespace ZOLT {

#ifdef QXT_RECORD_POOL_OFF

void* allocate_record_memory(std::size_t size) { return ::operator new(size); }

void release_record_memory(void* block, std::size_t size) noexcept { ::operator delete(block, size); }

bool is_pooled_record_memory(const void*) noexcept { return false; }

std::size_t pooled_record_memory_bytes() noexcept { return 0; }

#else

namespace {

// Sizes: steps of 16 bytes up to 256 (the records and most lists), then
// powers of two up to 32 KiB (the longer lists, such as a spill's events).
constexpr std::size_t kGranule = 16;
constexpr std::size_t kSmallClasses = 16;  // 16, 32, ... 256 bytes
constexpr std::size_t kClasses = kSmallClasses + 7;  // then 512, 1024, ... 32768 bytes
constexpr std::size_t kRunBytes = std::size_t(64) << 10;
// A thread's list of one size holds at most this many bytes of blocks; beyond
// it they go to the shared list, for the threads that allocate what this one
// frees.
constexpr std::size_t kListBytes = std::size_t(256) << 10;
// Address space only: pages cost memory once records are written to them. The
// range caps what the pool keeps: a few large spills' worth (a 1000-event spill
// is 2.5 MB of records).
constexpr std::size_t kRangeBytes = std::size_t(16) << 20;
// When no record is alive any more and more than this much of the range was
// used (a spill far larger than usual went through), its pages go back to the
// system.
constexpr std::size_t kIdleKeepBytes = std::size_t(8) << 20;

// The size class of a request; kClasses and beyond for what the heap serves.
std::size_t class_of(std::size_t size) {
  if (size <= kSmallClasses * kGranule) return size ? (size - 1) / kGranule : 0;
  std::size_t size_class = kSmallClasses;
  for (std::size_t block = 2 * kSmallClasses * kGranule; block < size; block *= 2) ++size_class;
  return size_class;
}

constexpr std::size_t block_size_of_class(std::size_t size_class) {
  return size_class < kSmallClasses ? (size_class + 1) * kGranule
                                    : (2 * kSmallClasses * kGranule) << (size_class - kSmallClasses);
}

// Per size class, worked out once: a release must not divide.
struct ClassTable {
  std::size_t block_size[kClasses];
  std::size_t list_blocks[kClasses];
};

constexpr ClassTable make_class_table() {
  ClassTable table{};
  for (std::size_t c = 0; c < kClasses; ++c) {
    table.block_size[c] = block_size_of_class(c);
    const std::size_t blocks = kListBytes / table.block_size[c];
    table.list_blocks[c] = blocks < 8 ? 8 : blocks;
  }
  return table;
}

constexpr ClassTable kClassTable = make_class_table();

std::size_t block_size(std::size_t size_class) { return kClassTable.block_size[size_class]; }
std::size_t list_blocks(std::size_t size_class) { return kClassTable.list_blocks[size_class]; }

struct FreeBlock {
  FreeBlock* next;
};

// Free blocks of one size, linked through their first word; the tail is kept
// so that whole lists are handed over without walking them.
struct FreeList {
  FreeBlock* head = nullptr;
  FreeBlock* tail = nullptr;
  std::size_t count = 0;

  void push(FreeBlock* block) {
    block->next = head;
    if (!head) tail = block;
    head = block;
    ++count;
  }

  FreeBlock* pop() {
    FreeBlock* block = head;
    if (block) {
      head = block->next;
      // The next pop reads the new head: after a large record was freed the
      // list runs through memory that has left the caches.
      if (head) __builtin_prefetch(head);
      else tail = nullptr;
      --count;
    }
    return block;
  }

  void append(const FreeList& other) {
    if (!other.head) return;
    if (head) {
      tail->next = other.head;
    } else {
      head = other.head;
    }
    tail = other.tail;
    count += other.count;
  }
};

struct ThreadCache {
  FreeList free[kClasses];
  char* run_next[kClasses] = {};
  char* run_end[kClasses] = {};
  // Blocks of the range this thread took less those it freed; negative on a
  // thread that frees what others took.
  long live = 0;
};

// The reserved range, and the lists threads hand over for others to take;
// never destroyed, since records may be freed during static destruction.
class RecordRange {
 public:
  // Made by the first allocation; until then no block can be in the range.
  static RecordRange& instance();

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

  // One of the lists handed over, or an empty list.
  FreeList take_list(std::size_t size_class) {
    std::lock_guard<std::mutex> lock(_mutex);
    Shelf& shelf = _shelves[size_class];
    if (!shelf.lists) return FreeList();
    return shelf.list[--shelf.lists];
  }

  // A full shelf joins the list to its last one.
  void give_list(std::size_t size_class, const FreeList& list) {
    if (!list.head) return;
    std::lock_guard<std::mutex> lock(_mutex);
    shelve(size_class, list);
  }

  // A block freed by a thread that is ending, and so has no cache to count it.
  void give_block_of_ended_thread(std::size_t size_class, FreeBlock* block) {
    FreeList alone;
    alone.push(block);
    std::lock_guard<std::mutex> lock(_mutex);
    shelve(size_class, alone);
    _ended_live.fetch_sub(1, std::memory_order_relaxed);
  }

  void cache_made() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_caches;
  }

  // The lists of an ending thread's cache are shelved, its count kept.
  void cache_ended(ThreadCache& cache) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (std::size_t c = 0; c < kClasses; ++c) {
      shelve(c, cache.free[c]);
      shelve(c, blocks_left_in_run(c, cache));
    }
    _ended_live.fetch_add(cache.live, std::memory_order_relaxed);
    --_caches;
  }

  // The blocks of the range alive in the whole process, if the calling
  // thread's cache is the only one; exact under the lock.
  long alive(const ThreadCache& cache) const {
    return cache.live + _ended_live.load(std::memory_order_relaxed);
  }

  std::size_t used() const {
    const std::size_t used = _used.load(std::memory_order_relaxed);
    return used < kRangeBytes ? used : kRangeBytes;
  }

  // Called by the only thread with a cache when its count reaches zero: when
  // no block of the range is alive anywhere, its pages go back to the system
  // and the pool starts afresh. No other thread can hold a block then, nor
  // take one without first making a cache, which waits for the lock.
  void give_back_if_idle(ThreadCache& cache) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_caches != 1 || alive(cache) != 0 || used() <= kIdleKeepBytes) return;
    madvise(_begin, used(), MADV_DONTNEED);
    for (Shelf& shelf : _shelves) shelf = Shelf();
    for (std::size_t c = 0; c < kClasses; ++c) {
      cache.free[c] = FreeList();
      cache.run_next[c] = cache.run_end[c] = nullptr;
    }
    _used.store(0, std::memory_order_relaxed);
  }

 private:
  static constexpr std::size_t kShelfLists = 64;
  struct Shelf {
    FreeList list[kShelfLists];
    std::size_t lists = 0;
  };

  static FreeList blocks_left_in_run(std::size_t size_class, const ThreadCache& cache) {
    FreeList list;
    const std::size_t size = block_size(size_class);
    for (char* p = cache.run_next[size_class]; p && p + size <= cache.run_end[size_class]; p += size)
      list.push(reinterpret_cast<FreeBlock*>(p));
    return list;
  }

  void shelve(std::size_t size_class, const FreeList& list) {
    if (!list.head) return;
    Shelf& shelf = _shelves[size_class];
    if (shelf.lists < kShelfLists) {
      shelf.list[shelf.lists++] = list;
    } else {
      shelf.list[kShelfLists - 1].append(list);
    }
  }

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
  Shelf _shelves[kClasses];
  std::size_t _caches = 0;             // threads with a cache of their own
  std::atomic<long> _ended_live{0};    // the counts of the caches of ended threads
};

// The range once it exists, for the releases: they must not pay for the guard
// of a function-local static.
std::atomic<RecordRange*> g_range{nullptr};

RecordRange& RecordRange::instance() {
  static RecordRange* const range = [] {
    RecordRange* made = new RecordRange();
    g_range.store(made, std::memory_order_release);
    return made;
  }();
  return *range;
}

// The calling thread's cache: null until its first record, then its own, and
// kEnded once the thread is ending. Initial-exec, so that finding it costs a
// load at a fixed offset from the thread pointer rather than a call: a record
// is allocated and freed in a few dozen instructions, and the call took a
// tenth of process() of a Data proxy. It takes 8 of the bytes glibc keeps for
// such variables of libraries loaded after start-up.
ThreadCache ended_marker;
ThreadCache* const kEnded = &ended_marker;
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache* t_cache = nullptr;

// Made on a thread's first record; when the thread ends it hands the thread's
// free blocks and the rest of its runs over.
struct CacheDrain {
  ~CacheDrain() {
    ThreadCache* cache = t_cache;
    t_cache = kEnded;
    if (!cache || cache == kEnded) return;
    RecordRange::instance().cache_ended(*cache);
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
    RecordRange::instance().cache_made();
    t_cache = cache;
  }
  return cache;
}

void* take_block(std::size_t size_class, ThreadCache& cache) {
  if (FreeBlock* block = cache.free[size_class].pop()) return block;
  const std::size_t size = block_size(size_class);
  if (cache.run_next[size_class] && cache.run_next[size_class] + size <= cache.run_end[size_class]) {
    void* block = cache.run_next[size_class];
    cache.run_next[size_class] += size;
    return block;
  }
  return nullptr;
}

// The slow path: a list handed over, or a new run, or the heap.
__attribute__((noinline)) void* refill_and_take(std::size_t size_class) {
  if (ThreadCache* cache = thread_cache()) {
    RecordRange& range = RecordRange::instance();
    cache->free[size_class] = range.take_list(size_class);
    if (!cache->free[size_class].head) {
      if (char* run = range.take_run()) {
        cache->run_next[size_class] = run;
        cache->run_end[size_class] = run + kRunBytes;
      }
    }
    if (void* block = take_block(size_class, *cache)) {
      ++cache->live;
      return block;
    }
  }
  return ::operator new(block_size(size_class));
}

__attribute__((noinline)) void give_back_if_idle(ThreadCache& cache) noexcept {
  RecordRange::instance().give_back_if_idle(cache);
}

// A full list goes over to the shared lists.
__attribute__((noinline)) void hand_over(std::size_t size_class, FreeList& list,
                                         ThreadCache& cache) noexcept {
  RecordRange& range = RecordRange::instance();
  range.give_list(size_class, list);
  list = FreeList();
  if (range.alive(cache) == 0 && range.used() > kIdleKeepBytes) range.give_back_if_idle(cache);
}

// A block freed on a thread that has no cache yet, or is ending.
__attribute__((noinline)) void release_slowly(std::size_t size_class, FreeBlock* block) noexcept {
  if (ThreadCache* cache = thread_cache()) {
    cache->free[size_class].push(block);
    --cache->live;
    return;
  }
  RecordRange::instance().give_block_of_ended_thread(size_class, block);
}


}  // namespace

void* allocate_record_memory(std::size_t size) {
  const std::size_t size_class = class_of(size);
  if (size_class >= kClasses) return ::operator new(size);
  ThreadCache* cache = t_cache;
  if (cache && cache != kEnded) {
    if (void* block = take_block(size_class, *cache)) {
      ++cache->live;
      return block;
    }
  }
  return refill_and_take(size_class);
}

void release_record_memory(void* block, std::size_t size) noexcept {
  const RecordRange* range = g_range.load(std::memory_order_acquire);
  if (!range || !range->contains(block)) {  // a null block included
    ::operator delete(block);
    return;
  }
  const std::size_t size_class = class_of(size);
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  ThreadCache* cache = t_cache;
  if (!cache || cache == kEnded) return release_slowly(size_class, freed);
  FreeList& list = cache->free[size_class];
  list.push(freed);
  --cache->live;
  // Both slow paths are the last call, so that the fast one saves no registers.
  if (list.count >= list_blocks(size_class)) return hand_over(size_class, list, *cache);
  if (range->alive(*cache) == 0 && range->used() > kIdleKeepBytes) return give_back_if_idle(*cache);
}

bool is_pooled_record_memory(const void* block) noexcept {
  const RecordRange* range = g_range.load(std::memory_order_acquire);
  return range && range->contains(block);
}

std::size_t pooled_record_memory_bytes() noexcept {
  const RecordRange* range = g_range.load(std::memory_order_acquire);
  return range ? range->used() : 0;
}

#endif

}  // namespace ZOLT
