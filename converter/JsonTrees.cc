#include "converter/JsonTrees.hh"

#include <new>
#include <vector>

namespace ZOLT {

namespace {

bool is_container(const Json::Value& value) { return value.isArray() || value.isObject(); }

}  // namespace

void release_json_tree(Json::Value& value) noexcept {
  try {
    std::vector<Json::Value> pending;
    pending.push_back(std::move(value));
    while (!pending.empty()) {
      Json::Value node = std::move(pending.back());
      pending.pop_back();
      if (!is_container(node)) continue;
      for (Json::Value& child : node)
        if (is_container(child) && !child.empty()) pending.push_back(std::move(child));
      // node goes here, holding nothing deeper than one level
    }
  } catch (const std::bad_alloc&) {
  }
  value = Json::Value();
}

void JsonTreeDelete::operator()(Json::Value* value) const noexcept {
  if (!value) return;
  release_json_tree(*value);
  delete value;
}

Json::Value* copy_json_tree(const Json::Value& value) {
  OwnedJsonTree copy(new Json::Value());
  struct Pending {
    const Json::Value* from;
    Json::Value* to;
  };
  std::vector<Pending> pending{{&value, copy.get()}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    if (!is_container(*next.from)) {
      *next.to = *next.from;
      continue;
    }
    // The slots of a container stay where they are while it is filled: both
    // kinds are maps in jsoncpp, whose nodes never move.
    Json::Value& to = *next.to;
    to = Json::Value(next.from->type());
    if (next.from->isArray()) {
      const Json::ArrayIndex size = next.from->size();
      if (size > 0) to.resize(size);
      for (Json::ArrayIndex i = 0; i < size; ++i) pending.push_back({&(*next.from)[i], &to[i]});
    } else {
      const Json::Value::const_iterator end = next.from->end();
      for (Json::Value::const_iterator member = next.from->begin(); member != end; ++member)
        pending.push_back({&*member, &to[member.name()]});
    }
  }
  return copy.release();
}

}  // namespace ZOLT
