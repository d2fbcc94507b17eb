#ifndef CONVERTER_JSONTREES_HH
#define CONVERTER_JSONTREES_HH

#include <memory>
#include <utility>

#include "json/value.h"

namespace ZOLT {

// jsoncpp's destructor and copy constructor recurse once per level of a tree
// (about 80 and 110 bytes a level): at the deepest nesting a text may have,
// more than a small thread stack holds. These take a tree apart, and copy it,
// a level at a time on the heap, so that their stack does not grow with depth.

/// Makes value null, releasing its arrays and objects one at a time. Never
/// throws; when memory runs out, what is left is destroyed the recursive way.
void release_json_tree(Json::Value& value) noexcept;

/// A new copy of value, owned by the caller, built one level at a time.
Json::Value* copy_json_tree(const Json::Value& value);

/// Deletes a value made with new through release_json_tree.
struct JsonTreeDelete {
  void operator()(Json::Value* value) const noexcept;
};

/// A Json::Value on the heap that is released level by level.
using OwnedJsonTree = std::unique_ptr<Json::Value, JsonTreeDelete>;

/// A Json::Value held for a scope (the value a parse returns) and released
/// level by level when the scope ends.
class ScopedJsonTree {
 public:
  explicit ScopedJsonTree(Json::Value value) noexcept : _value(std::move(value)) {}
  ~ScopedJsonTree() { release_json_tree(_value); }
  ScopedJsonTree(const ScopedJsonTree&) = delete;
  ScopedJsonTree& operator=(const ScopedJsonTree&) = delete;

  const Json::Value& value() const { return _value; }

 private:
  Json::Value _value;
};

}  // namespace ZOLT

#endif
