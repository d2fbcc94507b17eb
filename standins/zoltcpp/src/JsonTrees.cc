/*
 * Dismantles a JSON tree with a heap-allocated work list in place of recursion.
 */
#include "standins/zoltcpp/src/JsonTrees.hh"

#include <new>
#include <utility>
#include <vector>

namespace JsonWrapper {

namespace {

// Scalars and empty containers have no depth, so they can stay behind and die with their parent.
bool is_filled_container(const Json::Value& value) {
  return (value.isArray() || value.isObject()) && !value.empty();
}

}  // namespace

void ReleaseTree(Json::Value& value) noexcept {
  try {
    std::vector<Json::Value> pending;
    pending.push_back(std::move(value));
    while (!pending.empty()) {
      // Moved out before the pushes below, which may reallocate pending and invalidate a reference
      // into it.
      Json::Value node = std::move(pending.back());
      pending.pop_back();
      if (!node.isArray() && !node.isObject()) continue;
      for (Json::Value& child : node)
        if (is_filled_container(child)) pending.push_back(std::move(child));
      // node goes here, holding nothing deeper than one level
    }
  } catch (const std::bad_alloc&) {
  }
  value = Json::Value();
}

}  // namespace JsonWrapper
