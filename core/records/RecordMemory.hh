#ifndef CORE_RECORDS_RECORDMEMORY_HH
#define CORE_RECORDS_RECORDMEMORY_HH

#include <cstddef>

namespace ZOLT {

/// Memory for the records a spill is made of (Data down to the bar hits, and
/// the lists they hold), from per-thread lists of free blocks that the core
/// library keeps apart from the general heap. It spares the general allocator
/// most of the small allocations of building, copying and freeing a spill.
/// Any thread may free what another allocated. Builds with the sanitizers take
/// every block from the general allocator, so that the sanitizers see each one.
void* allocate_record_memory(std::size_t size);
/// Frees a block of allocate_record_memory; size is the size it was asked for.
void release_record_memory(void* block, std::size_t size) noexcept;
/// True when the block came from the pool rather than the general heap (always
/// false without the pool).
bool is_pooled_record_memory(const void* block) noexcept;
/// The bytes of the pool's range taken for records, alive or kept free for
/// reuse (at most 16 MiB). When no record is alive and more than 8 MiB were
/// taken, and one thread alone uses the pool, the range goes back to the
/// system and this is 0 again.
std::size_t pooled_record_memory_bytes() noexcept;

/// Base of the records that are allocated one by one: an empty base that adds
/// nothing to a record but where its memory comes from.
class PooledRecord {
 public:
  static void* operator new(std::size_t size) { return allocate_record_memory(size); }
  static void operator delete(void* block, std::size_t size) noexcept {
    release_record_memory(block, size);
  }

 protected:
  PooledRecord() = default;
  ~PooledRecord() = default;
};

/// The allocator of the lists the records hold.
template <class T>
struct RecordAllocator {
  typedef T value_type;

  RecordAllocator() noexcept = default;
  template <class U>
  RecordAllocator(const RecordAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(allocate_record_memory(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) noexcept { release_record_memory(block, n * sizeof(T)); }
};

template <class T, class U>
bool operator==(const RecordAllocator<T>&, const RecordAllocator<U>&) noexcept {
  return true;
}
template <class T, class U>
bool operator!=(const RecordAllocator<T>&, const RecordAllocator<U>&) noexcept {
  return false;
}

}  // namespace ZOLT

#endif
