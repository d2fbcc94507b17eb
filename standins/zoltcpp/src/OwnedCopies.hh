#ifndef STANDINS_ZOLTCPP_SRC_OWNEDCOPIES_HH
#define STANDINS_ZOLTCPP_SRC_OWNEDCOPIES_HH

#include <memory>
#include <vector>

namespace ZOLT {
namespace detail {

/// A new copy of *item, or null for null.
template <typename T>
T* copy_or_null(const T* item) {
  return item ? new T(*item) : nullptr;
}

/// Deep copies of every element (nulls stay null). If one copy throws, the
/// copies already made are deleted before the exception leaves.
template <typename T>
std::vector<T*> copy_all(const std::vector<T*>& items) {
  std::vector<std::unique_ptr<T>> copies;
  copies.reserve(items.size());
  for (const T* item : items) copies.emplace_back(copy_or_null(item));
  std::vector<T*> result;
  result.reserve(copies.size());
  for (auto& copy : copies) result.push_back(copy.release());
  return result;
}

/// Deletes every element and empties the list.
template <typename T>
void delete_all(std::vector<T*>& items) {
  for (T* item : items) delete item;
  items.clear();
}

}  // namespace detail
}  // namespace ZOLT

#endif
