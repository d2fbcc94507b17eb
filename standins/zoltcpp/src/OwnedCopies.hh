#ifndef STANDINS_ZOLTCPP_SRC_OWNEDCOPIES_HH
#define STANDINS_ZOLTCPP_SRC_OWNEDCOPIES_HH

namespace ZOLT {
namespace detail {

/// A new copy of *item, or null for null.
template <typename T>
T* copy_or_null(const T* item) {
  return item ? new T(*item) : nullptr;
}

/// Deep copies of every element (nulls stay null). If one copy throws, the
/// copies already made are deleted before the exception leaves.
template <typename List>
List copy_all(const List& items) {
  List copies;
  copies.reserve(items.size());  // no push_back below can throw
  try {
    for (const auto* item : items) copies.push_back(copy_or_null(item));
  } catch (...) {
    for (auto* copy : copies) delete copy;
    throw;
  }
  return copies;
}

/// Deletes every element and empties the list.
template <typename List>
void delete_all(List& items) {
  for (auto* item : items) delete item;
  items.clear();
}

}  // namespace detail
}  // namespace ZOLT

#endif
