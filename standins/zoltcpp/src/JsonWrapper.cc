#include "core/util/JsonWrapper.hh"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <simdjson.h>

#include "core/util/Exception.hh"
#include "standins/zoltcpp/src/JsonNumbers.hh"
#include "standins/zoltcpp/src/JsonTrees.hh"
#include "standins/zoltcpp/src/JsonWrapperBuffers.hh"

// jsoncpp's own reader spends most of its time decoding numbers through
// std::istringstream and building the tree key by key. simdjson's On-Demand
// parser validates the text at several hundred MB/s and, unlike its DOM parser,
// can say where it stopped, so the error names a byte offset. The tree is built
// directly from its walk; the rest of the chain keeps working on Json::Value.

namespace JsonWrapper {

namespace {

namespace od = simdjson::ondemand;

const char kLocation[] = "JsonWrapper::StringToJson";

// simdjson's On-Demand parser leaves the depth to its user in optimised builds
// and asserts on it in development builds (from the parser's max_depth()), so
// the walk counts the levels itself and refuses a deeper text before simdjson
// sees it. The parser is told one level more than the limit: its assertion
// must never be the first to notice.
const std::size_t kParserMaxDepth = kMaxDepth + 1;

[[noreturn]] void throw_parse_error(simdjson::error_code error, std::size_t offset) {
  throw ZOLT::Exception(ZOLT::Exception::recoverable,
                        std::string("Failed to parse Json: ") + simdjson::error_message(error) +
                            " at byte " + std::to_string(offset),
                        kLocation);
}

// ---------------------------------------------------------------------------
// Object keys. jsoncpp copies every key into its own allocation unless it is
// given a Json::StaticString, whose text must then outlive every tree. Keys are
// therefore interned in a pool that is never freed; documents of one kind
// repeat a few dozen keys, and the pool's size is capped so that documents with
// ever new keys cost memory only up to the cap (their keys are copied instead).

class KeyPool {
 public:
  static const std::size_t kMaxKeys = 4096;
  static const std::size_t kMaxKeyLength = 64;

  // The pooled, NUL-terminated copy of key, or null when it cannot be pooled.
  const char* find_or_add(std::string_view key) {
    if (key.size() > kMaxKeyLength || key.find('\0') != std::string_view::npos) return nullptr;
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _index.find(key);
    if (found != _index.end()) return found->data();
    if (_storage.size() >= kMaxKeys) return nullptr;
    const std::string& stored = _storage.emplace_back(key);
    _index.insert(std::string_view(stored));
    return stored.c_str();
  }

 private:
  std::mutex _mutex;
  std::deque<std::string> _storage;  // a deque never moves its elements
  std::unordered_set<std::string_view> _index;
};

KeyPool& key_pool() {
  static KeyPool* pool = new KeyPool();  // never destroyed: trees may outlive static destruction
  return *pool;
}

// A small per-thread cache in front of the pool, so that the common case (a
// key seen before) costs a comparison rather than a lock and a hash. Entries
// point into the pool, so they stay valid for the life of the process.
class KeyCache {
 public:
  const char* intern(std::string_view key) {
    Entry& entry = _entries[slot_of(key)];
    if (entry.text && entry.size == key.size() && std::memcmp(entry.text, key.data(), key.size()) == 0)
      return entry.text;
    const char* pooled = key_pool().find_or_add(key);
    if (pooled) entry = Entry{pooled, key.size()};
    return pooled;
  }

 private:
  static const std::size_t kSlots = 256;
  struct Entry {
    const char* text;
    std::size_t size;
  };

  static std::size_t slot_of(std::string_view key) {
    std::size_t h = key.size();
    if (!key.empty()) {
      h = h * 31 + static_cast<unsigned char>(key.front());
      h = h * 31 + static_cast<unsigned char>(key.back());
      h = h * 31 + static_cast<unsigned char>(key[key.size() / 2]);
    }
    return h % kSlots;
  }

  Entry _entries[kSlots] = {};
};


bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_structural(char c) { return std::string_view("{}[],:\"").find(c) != std::string_view::npos; }

std::size_t skip_white_space(const char* text, std::size_t size, std::size_t i) {
  while (i < size && is_white_space(text[i])) ++i;
  return i;
}

// Where the text goes wrong around its first value: the first byte after it
// that is not white space, or the end of the text when the value never closes.
std::size_t end_of_first_value(const char* text, std::size_t size) {
  std::size_t i = skip_white_space(text, size, 0);
  if (i == size) return size;
  int depth = 0;
  bool in_string = false;
  for (; i < size; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      else continue;
      if (depth == 0 && !in_string) break;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth <= 0) break;
    } else if (depth == 0 && (is_white_space(c) || c == ',' || c == ':')) {
      return skip_white_space(text, size, i);
    }
  }
  if (i >= size) return size;
  return skip_white_space(text, size, i + 1);
}

// ---------------------------------------------------------------------------
// Object shapes. Inserting a member into a jsoncpp object is a tree search, a
// node allocation and two copies of the member; copying a whole object is a
// plain copy of its tree. Documents repeat the same few key sequences
// thousands of times, so the last key sequence seen for an object's first key
// is kept with a prototype object (those keys, null values). An object whose
// keys follow the prediction starts as a copy of the prototype and each value
// is built straight into its slot; one that departs from it falls back to
// member-by-member insertion and becomes the new prediction.

struct Shape {
  std::vector<const char*> keys;        // pooled keys, in the order of the text
  std::vector<std::size_t> sorted_slot;  // for each key, its position in the object
  Json::Value prototype;
};

class ShapeCache {
 public:
  const Shape* find(const char* first_key) const {
    const auto found = _shapes.find(first_key);
    return found == _shapes.end() ? nullptr : found->second.get();
  }

  // Records the keys of a built object; keys are pooled and all distinct. A
  // shape replaced while an enclosing object still follows it is retired, not
  // freed, until the document is done. The budget of members keeps a text of
  // many wide objects from leaving a large cache behind.
  void remember(std::vector<const char*> keys) {
    if (keys.empty()) return;
    std::unique_ptr<Shape>& entry = _shapes[keys.front()];
    if (entry) {
      _members -= entry->keys.size();
      _retired.push_back(std::move(entry));
    }
    if (_members + keys.size() > kMaxRememberedMembers) {
      _shapes.erase(keys.front());
      return;
    }
    _members += keys.size();
    entry.reset(new Shape());
    Shape& shape = *entry;
    shape.prototype = Json::Value(Json::objectValue);
    for (const char* key : keys) shape.prototype[Json::StaticString(key)];
    shape.sorted_slot.assign(keys.size(), 0);
    std::size_t position = 0;
    for (auto it = shape.prototype.begin(); it != shape.prototype.end(); ++it, ++position) {
      const char* key_end = nullptr;
      const char* key = it.memberName(&key_end);
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) shape.sorted_slot[i] = position;
    }
    shape.keys = std::move(keys);
  }

  void document_done() { _retired.clear(); }

  // Members of the remembered prototypes (retired ones are gone once the
  // document is done).
  std::size_t members() const { return _members; }

 private:
  std::unordered_map<const char*, std::unique_ptr<Shape>> _shapes;
  std::vector<std::unique_ptr<Shape>> _retired;
  std::size_t _members = 0;
};

// ---------------------------------------------------------------------------
// The walk. Node is an od::document for the root and an od::value below it:
// they share the accessors but only the document knows scalar roots.

ShapeCache& thread_shapes() {
  static thread_local ShapeCache shapes;
  return shapes;
}

// The walk keeps its open objects and arrays in a list of its own rather than
// on the call stack: a text at the depth limit takes no more stack than a flat
// one, whatever the build's flags make of a frame (a recursive walk took 0.3 kB
// a level optimised and over 10 kB with the sanitizers, which overflowed from
// 768 levels).
class TreeBuilder {
 public:
  TreeBuilder(od::document& document, const char* text, std::size_t size)
      : _document(document), _text(text), _size(size) {}

  // The root value, which may be of any kind.
  void build_root(Json::Value& out) {
    od::json_type type;
    check(_document.type().get(type));
    if (type == od::json_type::boolean || type == od::json_type::null) {
      build_root_atom(out);
      return;
    }
    if (type == od::json_type::number) {
      build_root_number(out);
      return;
    }
    build_value(_document, out);
    walk();
  }

  // Nothing but white space may follow the root value.
  void check_at_end() {
    if (_root_read_from_text) return;  // the root's reader has seen the whole text
    const char* location = nullptr;
    if (_document.current_location().get(location) == simdjson::SUCCESS)
      throw_parse_error(simdjson::TRAILING_CONTENT, offset_of(location));
  }

 private:
  // An open object or array: where it is built, and how far its members or
  // elements are. The iterator is moved on when the walk comes back to it,
  // once the value it last gave is complete.
  struct Open {
    Open() {}  // filled in by open_object and open_array: nothing to clear first

    Json::Value* out;
    bool is_object;
    bool started;  // the iterator has given its first member or element
    od::object_iterator member, members_end;
    od::array_iterator element, elements_end;
    // Objects only: the shape they are predicted to follow (see ShapeCache),
    // where their slots and keys start on the two stacks, how many members
    // have come and how many of them followed the prediction.
    const Shape* shape;
    std::size_t slots_base;
    std::size_t keys_base;
    std::size_t index;
    std::size_t matched;
    bool all_pooled;
  };

  void walk() {
    while (!_open.empty()) {
      Open& top = _open.back();
      const bool more = top.is_object ? build_next_member(top) : build_next_element(top);
      if (!more) close_top();
    }
  }

  // Scalars are built at once; an object or an array is opened, and the walk
  // builds what it holds.
  template <typename Node>
  void build_value(Node& node, Json::Value& out) {
    od::json_type type;
    check(node.type().get(type));
    switch (type) {
      case od::json_type::object:
        open_object(node, out);
        return;
      case od::json_type::array:
        open_array(node, out);
        return;
      case od::json_type::string: {
        std::string_view text;
        check(node.get_string().get(text));
        out = Json::Value(text.data(), text.data() + text.size());
        return;
      }
      case od::json_type::number:
        build_number(node, out);
        return;
      case od::json_type::boolean: {
        bool flag = false;
        check(node.get_bool().get(flag));
        out = flag;
        return;
      }
      case od::json_type::null: {
        bool is_null = false;
        check(node.is_null().get(is_null));
        if (!is_null) fail(simdjson::N_ATOM_ERROR);
        out = Json::Value();
        return;
      }
    }
  }

  // A text deeper than the limit fails where its first level too many opens.
  void check_depth() {
    if (_open.size() >= kMaxDepth) fail(simdjson::DEPTH_ERROR);
  }

  template <typename Node>
  void open_object(Node& node, Json::Value& out) {
    check_depth();
    od::object object;
    check(node.get_object().get(object));
    Open& open = _open.emplace_back();
    open.out = &out;
    open.is_object = true;
    open.started = false;
    check(object.begin().get(open.member));
    check(object.end().get(open.members_end));
    open.shape = nullptr;
    open.slots_base = _slots.size();
    open.keys_base = _keys_seen.size();
    open.index = 0;
    open.matched = 0;
    open.all_pooled = true;
  }

  template <typename Node>
  void open_array(Node& node, Json::Value& out) {
    check_depth();
    od::array array;
    check(node.get_array().get(array));
    out = Json::Value(Json::arrayValue);
    Open& open = _open.emplace_back();
    open.out = &out;
    open.is_object = false;
    open.started = false;
    check(array.begin().get(open.element));
    check(array.end().get(open.elements_end));
  }

  // Builds the array's next element; false when it has no more. The element
  // may open a level of its own, after which top no longer refers to it.
  bool build_next_element(Open& top) {
    if (top.started) ++top.element;
    top.started = true;
    if (top.element == top.elements_end) return false;
    od::value value;
    check((*top.element).get(value));
    Json::Value& slot = top.out->append(Json::Value());
    build_value(value, slot);
    return true;
  }

  // Builds the object's next member into the slot its shape predicts, or
  // inserts it; false when it has no more. As for an element, top may no
  // longer refer to the object afterwards.
  bool build_next_member(Open& top) {
    if (top.started) ++top.member;
    top.started = true;
    if (top.member == top.members_end) return false;
    od::field field;
    check((*top.member).get(field));
    const std::string_view key_text = key_of(field);
    const char* key = _keys.intern(key_text);
    top.all_pooled = top.all_pooled && key;
    _keys_seen.push_back(key);
    Json::Value& out = *top.out;
    if (top.index == 0) {
      top.shape = key ? _shapes.find(key) : nullptr;
      start_object(top.shape, out);
    }
    const Shape* shape = top.shape;
    const std::size_t index = top.index++;
    Json::Value* slot = nullptr;
    if (shape && top.matched == index && index < shape->keys.size() && shape->keys[index] == key) {
      ++top.matched;
      slot = _slots[top.slots_base + shape->sorted_slot[index]];
    } else {
      slot = key ? &out[Json::StaticString(key)] : &out[std::string(key_text)];
    }
    build_value(field.value(), *slot);
    return true;
  }

  void close_top() {
    const Open& top = _open.back();
    if (top.is_object) finish_object(top);
    _open.pop_back();
  }

  // Drops what the prediction put in and the text did not give, and remembers
  // the object's keys as the next prediction when they departed from it.
  void finish_object(const Open& object) {
    Json::Value& out = *object.out;
    if (object.index == 0) out = Json::Value(Json::objectValue);
    const Shape* shape = object.shape;
    const bool predicted =
        shape && object.matched == object.index && object.matched == shape->keys.size();
    if (shape && !predicted) drop_keys_not_given(*shape, object.matched, object.keys_base, out);
    if (!predicted && object.all_pooled && out.size() == object.index)
      _shapes.remember(
          std::vector<const char*>(_keys_seen.begin() + object.keys_base, _keys_seen.end()));
    _slots.resize(object.slots_base);
    _keys_seen.resize(object.keys_base);
  }

  // simdjson 3.0.1 tests the wrong byte after a root atom: it took "nullx"
  // and "falsex" for null and false, and " null " depended on the byte past
  // the end of the text. A root atom is read here from the text instead: the
  // token (up to white space or a structural character) must be the atom, and
  // only white space may follow it. A text that is refused is refused with
  // simdjson's own words for it: a true or false that is not one does not
  // have the requested type, a null that is not one (or that is followed by
  // more) is a bad atom, and more after a true or false is trailing content.
  void build_root_atom(Json::Value& out) {
    const std::size_t begin = skip_white_space(_text, _size, 0);
    std::size_t end = begin;
    while (end < _size && !is_white_space(_text[end]) && !is_structural(_text[end])) ++end;
    const std::string_view token(_text + begin, end - begin);
    const bool is_null_text = begin < _size && _text[begin] == 'n';
    const std::size_t rest = skip_white_space(_text, _size, end);
    if (token == "null" && rest == _size) {
      out = Json::Value();
    } else if (token == "true" || token == "false") {
      if (rest < _size) throw_parse_error(simdjson::TRAILING_CONTENT, rest);
      out = token == "true";
    } else {
      throw_parse_error(is_null_text ? simdjson::N_ATOM_ERROR : simdjson::INCORRECT_TYPE, begin);
    }
    _root_read_from_text = true;
  }

  // Integers stay integers, as jsoncpp keeps them: isInt()/asInt() answer the
  // same. Integers beyond 64 bits become doubles, as in jsoncpp.
  void build_number(od::value& node, Json::Value& out) {
    const std::string_view token = node.raw_json_token();  // up to the next structural character
    if (token.size() <= kShortNumber) {
      build_short_number(node, out);
      return;
    }
    const std::size_t run = NumberRunLength(token.data(), token.size());
    if (run <= kShortNumber) {
      build_short_number(node, out);
      return;
    }
    // Only white space may come between the number and what follows it; the
    // value is left unread, and the walk's iterators step over it.
    if (skip_white_space(token.data(), token.size(), run) < token.size()) fail(simdjson::NUMBER_ERROR);
    out = long_number(token.substr(0, run));
  }

  void build_number(od::document&, Json::Value& out) { build_root_number(out); }

  // A root number is read from the text when it is long; nothing but white
  // space may follow it.
  void build_root_number(Json::Value& out) {
    const std::size_t begin = skip_white_space(_text, _size, 0);
    const std::size_t end = begin + NumberRunLength(_text + begin, _size - begin);
    if (end - begin <= kShortNumber) {
      build_short_number(_document, out);
      return;
    }
    if (end < _size && !is_white_space(_text[end]) && !is_structural(_text[end]))
      fail(simdjson::NUMBER_ERROR);
    const double value = long_number(std::string_view(_text + begin, end - begin));
    if (skip_white_space(_text, _size, end) < _size) fail(simdjson::TRAILING_CONTENT);
    out = value;
    _root_read_from_text = true;
  }

  // simdjson 3.0.1's get_double misreads "0." followed by 20 or more digits
  // that overflow 64 bits, and refuses an exponent of 20 digits or more; it is
  // exact on the short numbers it is given.
  template <typename Node>
  void build_short_number(Node& node, Json::Value& out) {
    od::number_type type;
    check(node.get_number_type().get(type));
    if (type == od::number_type::signed_integer) {
      std::int64_t value = 0;
      if (node.get_int64().get(value) == simdjson::SUCCESS) {
        out = Json::Value(static_cast<Json::Int64>(value));
        return;
      }
    } else if (type == od::number_type::unsigned_integer) {
      std::uint64_t value = 0;
      if (node.get_uint64().get(value) == simdjson::SUCCESS) {
        out = Json::Value(static_cast<Json::UInt64>(value));
        return;
      }
    }
    double value = 0.;
    check(node.get_double().get(value));
    out = value;
  }

  // A number of more than kShortNumber characters: beyond 64 bits when it is
  // an integer, so a double either way.
  double long_number(std::string_view token) {
    double value = 0.;
    if (!ReadNumber(token, &value)) fail(simdjson::NUMBER_ERROR);
    return value;
  }

  // A key without escapes is read where it stands in the text: unescaping
  // would copy it into simdjson's string buffer, and a spill's keys are close
  // to half of its text. The first stage checked every string, so the closing
  // quote is there.
  std::string_view key_of(od::field& field) {
    const char* raw = field.key().raw();
    const std::size_t left = static_cast<std::size_t>(_text + _size - raw);
    const void* quote = std::memchr(raw, '"', left);
    if (quote) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(quote) - raw);
      if (!std::memchr(raw, '\\', length)) return std::string_view(raw, length);
    }
    std::string_view unescaped;
    check(field.unescaped_key().get(unescaped));
    return unescaped;
  }

  // The object as a copy of the predicted shape, its slots noted in order.
  void start_object(const Shape* shape, Json::Value& out) {
    if (!shape) {
      out = Json::Value(Json::objectValue);
      return;
    }
    out = shape->prototype;
    for (Json::Value& slot : out) _slots.push_back(&slot);
  }

  // Keys of the prototype that the text did not give must not stay as nulls.
  void drop_keys_not_given(const Shape& shape, std::size_t matched, std::size_t keys_base,
                           Json::Value& out) {
    for (std::size_t i = matched; i < shape.keys.size(); ++i) {
      bool given = false;
      for (std::size_t k = keys_base; k < _keys_seen.size() && !given; ++k)
        given = _keys_seen[k] == shape.keys[i];
      if (!given) out.removeMember(shape.keys[i]);
    }
  }

  void check(simdjson::error_code error) {
    if (error != simdjson::SUCCESS) fail(error);
  }

  [[noreturn]] void fail(simdjson::error_code error) {
    // These two are found from the root, whose location is the first byte:
    // the scan says where the text really stops making sense.
    if (error == simdjson::TRAILING_CONTENT || error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT)
      throw_parse_error(error, end_of_first_value(_text, _size));
    const char* location = nullptr;
    const std::size_t offset =
        _document.current_location().get(location) == simdjson::SUCCESS ? offset_of(location)
                                                                         : _size;
    throw_parse_error(error, offset);
  }

  std::size_t offset_of(const char* location) const {
    const std::size_t offset = static_cast<std::size_t>(location - _text);
    return offset < _size ? offset : _size;
  }

  od::document& _document;
  const char* _text;
  std::size_t _size;
  KeyCache _keys;
  ShapeCache& _shapes = thread_shapes();
  std::vector<Open> _open;                 // the objects and arrays open around the value built
  std::vector<Json::Value*> _slots;        // a stack: each open object's slots
  std::vector<const char*> _keys_seen;     // a stack: each open object's keys so far
  bool _root_read_from_text = false;
};

// ---------------------------------------------------------------------------
// Errors found while indexing the text (before any walk) carry no position;
// only bad UTF-8, control characters in strings and an unclosed string are
// reported that way, and a scan of the text finds them. It runs only on the
// failure path.

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if (!is_continuation(next)) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::size_t locate_indexing_error(const std::string& text, simdjson::error_code error) {
  bool in_string = false;
  std::size_t string_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (error == simdjson::UTF8_ERROR) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) return i;
      i += length;
      continue;
    }
    if (in_string) {
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      if (c < 0x20 && error == simdjson::UNESCAPED_CHARS) return i;
    } else if (c == '"') {
      in_string = true;
      string_start = i;
    }
    ++i;
  }
  if (error == simdjson::UNCLOSED_STRING && in_string) return string_start;
  if (error == simdjson::EMPTY) return 0;
  return end_of_first_value(text.data(), text.size());
}

// One parser and one padded copy of the text per thread. Both keep their
// buffers between calls up to a working size, so a steady stream of ordinary
// spills allocates nothing here; what a larger text took is given back as the
// call ends, whether it succeeds or throws.
struct ThreadParser {
  od::parser parser;
  std::string padded;
};

ThreadParser& thread_parser() {
  static thread_local ThreadParser instance;
  return instance;
}

// For the length of one call: the shapes retired during the walk go when it
// ends, and so do buffers grown beyond the working size.
class CallScope {
 public:
  explicit CallScope(ThreadParser& state) : _state(state) {}
  ~CallScope() {
    thread_shapes().document_done();
    if (_state.parser.capacity() > kWorkingSize) _state.parser = od::parser();
    if (_state.padded.capacity() > kWorkingSize) std::string().swap(_state.padded);
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  ThreadParser& _state;
};

// The parser must know the depth limit before it sizes its buffers for a text;
// iterate() keeps the max_depth() it finds when it grows them.
void prepare_parser(od::parser& parser, std::size_t text_size) {
  if (parser.max_depth() == kParserMaxDepth && parser.capacity() >= text_size) return;
  const simdjson::error_code error =
      parser.allocate(std::max(text_size, parser.capacity()), kParserMaxDepth);
  if (error != simdjson::SUCCESS) throw_parse_error(error, 0);
}

static_assert(kReadAhead >= simdjson::SIMDJSON_PADDING,
              "simdjson reads up to SIMDJSON_PADDING bytes past the end of a text");

// The text as simdjson reads it, with kReadAhead readable bytes past its end;
// what they hold does not change what simdjson finds. A string with that much
// spare capacity (PaddedCopy's) is read where it is; any other is copied into
// the thread's padded buffer first.
simdjson::padded_string_view readable(const std::string& text, std::string& padded) {
  if (text.capacity() - text.size() >= kReadAhead)
    return simdjson::padded_string_view(text.data(), text.size(), text.capacity());
  padded.reserve(text.size() + kReadAhead);
  padded.assign(text);
  padded.append(kReadAhead, ' ');
  return simdjson::padded_string_view(padded.data(), text.size(), padded.size());
}

}  // namespace

std::string PaddedCopy(const char* characters, std::size_t size) {
  std::string copy;
  copy.reserve(size + kReadAhead);
  copy.assign(characters, size);
  return copy;
}

std::string ReadInPlaceCopy(const std::string& text, char filler) {
  std::string copy(text.size() + kReadAhead, filler);
  copy.replace(0, text.size(), text);
  copy.resize(text.size());  // keeps the capacity and the filler past the end
  return copy;
}

ThreadBuffers KeptThreadBuffers() {
  ThreadParser& state = thread_parser();
  return ThreadBuffers{state.parser.capacity(), state.padded.capacity(), thread_shapes().members()};
}

Json::Value StringToJson(const std::string& json_in) {
  ThreadParser& state = thread_parser();
  const CallScope scope(state);
  prepare_parser(state.parser, json_in.size());
  const simdjson::padded_string_view view = readable(json_in, state.padded);
  od::document document;
  const simdjson::error_code indexing_error = state.parser.iterate(view).get(document);
  if (indexing_error != simdjson::SUCCESS)
    throw_parse_error(indexing_error, locate_indexing_error(json_in, indexing_error));

  Json::Value json_out;
  TreeBuilder builder(document, view.data(), json_in.size());
  try {
    builder.build_root(json_out);
    builder.check_at_end();
  } catch (...) {
    ReleaseTree(json_out);  // what was built before the text went wrong may be deep
    throw;
  }
  return json_out;
}

}  // namespace JsonWrapper
