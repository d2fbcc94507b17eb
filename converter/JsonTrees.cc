#include "converter/JsonTrees.hh"

#include <cstddef>
#include <new>
#include <vector>

namespace ZOLT {

namespace {

// Trees of fewer levels are left to jsoncpp's own recursion (some 3.5 kB of
// stack), which copies and frees them fastest; only deeper ones are handled a
// level at a time. A spill's tree has nine.
const std::size_t kShallowLevels = 32;

bool is_filled_container(const Json::Value& value) {
  const Json::ValueType type = value.type();
  return (type == Json::arrayValue || type == Json::objectValue) && value.size() > 0;
}

// Goes through the arrays and objects of root, a filled one, depth first down
// to kShallowLevels levels (root being the first), keeping one position per
// level on the stack: nothing is allocated, however wide the tree. Each filled
// array or object found at the last level is handed to at_the_limit, which
// returns false to end the walk; returns false when it was ended so.
template <typename Value, typename Iterator, typename AtTheLimit>
bool walk_shallow_levels(Value& root, AtTheLimit at_the_limit) {
  struct Level {
    Iterator next, end;
  };
  Level levels[kShallowLevels];
  levels[0] = Level{root.begin(), root.end()};
  std::size_t depth = 1;  // of the container whose members levels[depth - 1] goes through
  while (depth > 0) {
    Level& level = levels[depth - 1];
    if (level.next == level.end) {
      --depth;
      continue;
    }
    Value& child = *level.next;
    ++level.next;
    if (!is_filled_container(child)) continue;
    if (depth + 1 < kShallowLevels) {
      levels[depth] = Level{child.begin(), child.end()};
      ++depth;
    } else if (!at_the_limit(child)) {
      return false;
    }
  }
  return true;
}

// Moves what lies kShallowLevels levels or more below root out into detached,
// so that root is then less deep than that.
void detach_deep_parts(Json::Value& root, std::vector<Json::Value>& detached) {
  walk_shallow_levels<Json::Value, Json::Value::iterator>(root, [&detached](Json::Value& deep) {
    detached.push_back(std::move(deep));
    return true;
  });
}

// Whether no array or object of value lies kShallowLevels levels deep.
bool is_shallow(const Json::Value& value) {
  if (!is_filled_container(value)) return true;
  return walk_shallow_levels<const Json::Value, Json::Value::const_iterator>(
      value, [](const Json::Value&) { return false; });
}

// A copy built one container at a time, for a tree too deep for jsoncpp's own.
Json::Value* copy_level_by_level(const Json::Value& value) {
  OwnedJsonTree copy(new Json::Value());
  struct Pending {
    const Json::Value* from;
    Json::Value* to;
  };
  std::vector<Pending> pending{{&value, copy.get()}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    if (!is_filled_container(*next.from)) {
      *next.to = *next.from;
      continue;
    }
    // The slots of a container stay where they are while it is filled: both
    // kinds are maps in jsoncpp, whose nodes never move.
    Json::Value& to = *next.to;
    to = Json::Value(next.from->type());
    if (next.from->isArray()) {
      to.resize(next.from->size());
      Json::ArrayIndex index = 0;
      for (const Json::Value& element : *next.from) pending.push_back({&element, &to[index++]});
    } else {
      const Json::Value::const_iterator end = next.from->end();
      for (Json::Value::const_iterator member = next.from->begin(); member != end; ++member)
        pending.push_back({&*member, &to[member.name()]});
    }
  }
  return copy.release();
}

}  // namespace

void release_json_tree(Json::Value& value) noexcept {
  if (is_filled_container(value)) {
    try {
      std::vector<Json::Value> detached;
      detach_deep_parts(value, detached);
      value = Json::Value();
      while (!detached.empty()) {
        Json::Value part = std::move(detached.back());
        detached.pop_back();
        detach_deep_parts(part, detached);
      }  // each part goes here, less than kShallowLevels deep
    } catch (const std::bad_alloc&) {
      // what is left is destroyed the recursive way
    }
  }
  value = Json::Value();
}

void JsonTreeDelete::operator()(Json::Value* value) const noexcept {
  if (!value) return;
  release_json_tree(*value);
  delete value;
}

Json::Value* copy_json_tree(const Json::Value& value) {
  if (is_shallow(value)) return new Json::Value(value);
  return copy_level_by_level(value);
}

}  // namespace ZOLT
