// The dynamic value: what JSON documents, the condition language, templates and MapStr hold.
//
//   Value v = 200;                  // an int64, not a double: number kinds are kept exactly
//   Map m;                          // a new empty map
//   m.Put("status", v);
//   Value doc = m;                  // doc and m now share one map
//   if (const Value* s = doc.Find("status")) ... s->AsInt() ...
//
// A Value is 16 bytes and one of: null, bool, int64, uint64, double, string, bytes, list, map.
// Scalars and texts have value semantics (texts are immutable; a text of up to 14 bytes is kept
// inline, a longer one in a shared block). Lists and maps are shared by reference: copying a
// Value, a List or a Map that holds one copies a handle, and a change made through any handle
// is seen by all. Only Clone copies the contents.
//
// Maps keep their entries sorted by key (ascending byte order, unique keys): lookup is a
// binary search, iteration and printing are in key order, and FromEntries builds a map from
// a batch of entries with one sort.
//
// Concurrency: reads from any number of threads are safe, also while handles are copied and
// dropped elsewhere (reference counts are atomic); a change concurrent with any other access
// to the same list or map is not.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::value {

class Value;
class List;
class Map;
struct MapEntry;

enum class Kind : uint8_t {
  kNull,
  kBool,
  kInt,     // int64_t
  kUint,    // uint64_t
  kDouble,  // double
  kString,  // a text
  kBytes,   // a byte sequence (printed like a text; JSON writes it in Base64)
  kList,
  kMap,
};

// The kind's name as %T prints it: "<nil>", "bool", "int64", "uint64", "float64", "string",
// "bytes", "list", "map".
std::string_view KindName(Kind kind);

namespace detail {
// Every shared block begins with its reference count.
struct Shared {
  std::atomic<uint32_t> refs{1};
};
struct StrRep;
struct ListRep;
struct MapRep;
void Destroy(Kind kind, Shared* s) noexcept;
}  // namespace detail

// A shared list of values. Default construction makes a new empty list.
class List {
 public:
  List();
  List(std::initializer_list<Value> items);
  explicit List(std::vector<Value> items);
  List(const List& o) noexcept;
  List(List&& o) noexcept;
  List& operator=(const List& o) noexcept;
  List& operator=(List&& o) noexcept;
  ~List();

  size_t size() const;
  bool empty() const;
  const Value& operator[](size_t i) const;
  Value& operator[](size_t i);
  // Null when i is out of range.
  const Value* At(size_t i) const;
  void Append(Value v);
  void Reserve(size_t n);
  void Clear();
  std::vector<Value>& items();
  const std::vector<Value>& items() const;
  std::vector<Value>::const_iterator begin() const;
  std::vector<Value>::const_iterator end() const;

  // A new list with deep copies of nested lists and maps.
  List Clone() const;
  // True when both handles refer to the same list.
  bool SameAs(const List& o) const { return rep_ == o.rep_; }

 private:
  friend class Value;
  explicit List(detail::ListRep* rep) noexcept : rep_(rep) {}
  detail::ListRep* rep_;
};

// A shared map from texts to values, sorted by key. Default construction makes a new empty map.
class Map {
 public:
  using Entry = MapEntry;
  using const_iterator = std::vector<MapEntry>::const_iterator;

  Map();
  // Later entries replace earlier ones with the same key.
  Map(std::initializer_list<MapEntry> entries);
  Map(const Map& o) noexcept;
  Map(Map&& o) noexcept;
  Map& operator=(const Map& o) noexcept;
  Map& operator=(Map&& o) noexcept;
  ~Map();

  // Builds a map from entries in any order with one sort; for a repeated key the last entry
  // wins (as a JSON object with a repeated name reads).
  static Map FromEntries(std::vector<MapEntry> entries);
  // The same from a range whose entries are moved out (a builder can keep reusing its own
  // buffer); the map gets storage of exactly the size it needs.
  static Map FromEntries(std::span<MapEntry> entries);

  size_t size() const;
  bool empty() const;
  // The value under key, or null when missing.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  // Stores v under key; returns the value it replaced (null when the key was new).
  Value Put(std::string_view key, Value v);
  // The value under key, inserted as null when missing.
  Value& operator[](std::string_view key);
  // Removes key; returns whether it was there and, with `old`, its value.
  bool Erase(std::string_view key, Value* old = nullptr);
  void Clear();
  void Reserve(size_t n);

  // The entries in ascending key order.
  const std::vector<MapEntry>& entries() const;
  const_iterator begin() const;
  const_iterator end() const;

  // A new map with deep copies of nested lists and maps.
  Map Clone() const;
  bool SameAs(const Map& o) const { return rep_ == o.rep_; }

 private:
  friend class Value;
  explicit Map(detail::MapRep* rep) noexcept : rep_(rep) {}
  detail::MapRep* rep_;
};

class Value {
 public:
  Value() noexcept { Init(Kind::kNull); }
  Value(std::nullptr_t) noexcept { Init(Kind::kNull); }  // NOLINT
  Value(bool b) noexcept {                               // NOLINT
    Init(Kind::kBool);
    raw_[8] = b ? 1 : 0;
  }
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T v)
  noexcept {  // NOLINT
    Init(Kind::kInt);
    SetWord(static_cast<int64_t>(v));
  }
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T v)
  noexcept {  // NOLINT
    Init(Kind::kUint);
    SetWord(static_cast<uint64_t>(v));
  }
  Value(double d) noexcept {  // NOLINT
    Init(Kind::kDouble);
    SetWord(d);
  }
  Value(float f) noexcept : Value(static_cast<double>(f)) {}  // NOLINT
  Value(std::string_view s) { InitText(Kind::kString, s); }   // NOLINT
  Value(const char* s) {
    InitText(Kind::kString, s ? std::string_view(s) : std::string_view());
  }                                                            // NOLINT
  Value(const std::string& s) { InitText(Kind::kString, s); }  // NOLINT
  Value(List l) noexcept;                                      // NOLINT
  Value(Map m) noexcept;                                       // NOLINT
  static Value Bytes(std::string_view b) {
    Value v;
    v.InitText(Kind::kBytes, b);
    return v;
  }
  static Value NewList() { return Value(List()); }
  static Value NewMap() { return Value(Map()); }
  // Marked values. The mark sits on the handle (copies and Clone keep it); kind, contents,
  // printing, JSON and equality ignore it, so only a reader that asks tells the difference.
  // A map marked as a document: what util::MapStr stores as a value (its own map and each
  // level its Put makes), as opposed to a map of any other origin.
  static Value Document(Map m) noexcept;
  // A point in time, carried as its RFC 3339 text (util::Time makes and reads it): a string
  // to every reader that does not ask.
  static Value TimeText(std::string_view rfc3339);

  Value(const Value& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    if (IsShared()) SharedPtr()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Value(Value&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.Init(Kind::kNull);
  }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      Value tmp(o);
      Swap(tmp);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Release();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.Init(Kind::kNull);
    }
    return *this;
  }
  ~Value() { Release(); }
  void Swap(Value& o) noexcept {
    unsigned char t[16];
    std::memcpy(t, raw_, 16);
    std::memcpy(raw_, o.raw_, 16);
    std::memcpy(o.raw_, t, 16);
  }

  Kind kind() const noexcept { return static_cast<Kind>(raw_[0]); }
  bool is_null() const noexcept { return kind() == Kind::kNull; }
  bool is_bool() const noexcept { return kind() == Kind::kBool; }
  bool is_int() const noexcept { return kind() == Kind::kInt; }
  bool is_uint() const noexcept { return kind() == Kind::kUint; }
  bool is_double() const noexcept { return kind() == Kind::kDouble; }
  // int, uint or double.
  bool is_number() const noexcept {
    return kind() == Kind::kInt || kind() == Kind::kUint || kind() == Kind::kDouble;
  }
  bool is_string() const noexcept { return kind() == Kind::kString; }
  bool is_bytes() const noexcept { return kind() == Kind::kBytes; }
  bool is_list() const noexcept { return kind() == Kind::kList; }
  bool is_map() const noexcept { return kind() == Kind::kMap; }
  // A map made by Document, a string made by TimeText.
  bool is_document() const noexcept { return kind() == Kind::kMap && raw_[kMarkAt] == kMarked; }
  bool is_time() const noexcept {
    return kind() == Kind::kString && raw_[1] == kHeapText && raw_[kMarkAt] == kMarked;
  }

  // The payload of the kind the value holds; the caller checks the kind first. Asking for
  // another kind gives false, 0 or an empty text (never undefined behaviour).
  bool AsBool() const noexcept { return kind() == Kind::kBool && raw_[8] != 0; }
  int64_t AsInt() const noexcept { return kind() == Kind::kInt ? Word<int64_t>() : 0; }
  uint64_t AsUint() const noexcept { return kind() == Kind::kUint ? Word<uint64_t>() : 0; }
  double AsDouble() const noexcept { return kind() == Kind::kDouble ? Word<double>() : 0; }
  // The text of a string or bytes value; empty for other kinds. Valid while the value lives.
  std::string_view AsString() const noexcept;
  // Handles sharing the list or map; a value of another kind gives a new empty one.
  List AsList() const;
  Map AsMap() const;

  // Read access without touching reference counts (the fast path for lookups).
  // The elements of a list; empty for other kinds.
  const std::vector<Value>& Items() const noexcept;
  // The entries of a map in key order; empty for other kinds.
  const std::vector<MapEntry>& Entries() const noexcept;
  // The value under key when this is a map holding it; else null.
  const Value* Find(std::string_view key) const noexcept;
  // Number of elements or entries of a list or map; the length of a text; 0 otherwise.
  size_t Size() const noexcept;

  // A copy in which nested lists and maps are copied too.
  Value Clone() const;

  // Deep equality: same kind (an int 200 and a double 200 differ), texts byte for byte, lists
  // element by element, maps entry by entry. Doubles compare as numbers (NaN is unequal).
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  static constexpr unsigned char kHeapText = 0xFF;
  static constexpr size_t kInlineMax = 14;
  // The mark's byte: free in maps and in texts kept in a shared block (TimeText keeps its
  // text there whatever its length).
  static constexpr size_t kMarkAt = 2;
  static constexpr unsigned char kMarked = 1;

  void Init(Kind k) noexcept {
    std::memset(raw_, 0, sizeof raw_);
    raw_[0] = static_cast<unsigned char>(k);
  }
  void InitText(Kind k, std::string_view s);
  template <class T>
  void SetWord(T v) noexcept {
    static_assert(sizeof(T) == 8);
    std::memcpy(raw_ + 8, &v, 8);
  }
  template <class T>
  T Word() const noexcept {
    T v;
    std::memcpy(&v, raw_ + 8, 8);
    return v;
  }
  bool IsShared() const noexcept {
    Kind k = kind();
    return k == Kind::kList || k == Kind::kMap ||
           ((k == Kind::kString || k == Kind::kBytes) && raw_[1] == kHeapText);
  }
  detail::Shared* SharedPtr() const noexcept { return Word<detail::Shared*>(); }
  void Release() noexcept {
    if (IsShared()) {
      detail::Shared* s = SharedPtr();
      if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) detail::Destroy(kind(), s);
    }
  }
  detail::ListRep* ListPtr() const noexcept { return Word<detail::ListRep*>(); }
  detail::MapRep* MapPtr() const noexcept { return Word<detail::MapRep*>(); }

  // raw_[0]: kind. Texts: raw_[1] is the inline length (0..14, bytes at raw_+2) or kHeapText
  // (a StrRep* at raw_+8). Other payloads (bool, numbers, pointers) at raw_+8. raw_[kMarkAt]:
  // the mark of a map or of a text in a shared block.
  alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(Value) == 16);

struct MapEntry {
  std::string key;
  Value value;
};

namespace detail {
struct ListRep : Shared {
  std::vector<Value> items;
};
struct MapRep : Shared {
  std::vector<MapEntry> entries;  // sorted by key, keys unique
};
}  // namespace detail

// ---- inline members of List and Map

inline List::List(const List& o) noexcept : rep_(o.rep_) {
  rep_->refs.fetch_add(1, std::memory_order_relaxed);
}
inline List::List(List&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
inline List::~List() {
  if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    detail::Destroy(Kind::kList, rep_);
  }
}
inline size_t List::size() const { return rep_->items.size(); }
inline bool List::empty() const { return rep_->items.empty(); }
inline const Value& List::operator[](size_t i) const { return rep_->items[i]; }
inline Value& List::operator[](size_t i) { return rep_->items[i]; }
inline const Value* List::At(size_t i) const {
  return i < rep_->items.size() ? &rep_->items[i] : nullptr;
}
inline void List::Append(Value v) { rep_->items.push_back(std::move(v)); }
inline void List::Reserve(size_t n) { rep_->items.reserve(n); }
inline void List::Clear() { rep_->items.clear(); }
inline std::vector<Value>& List::items() { return rep_->items; }
inline const std::vector<Value>& List::items() const { return rep_->items; }
inline std::vector<Value>::const_iterator List::begin() const { return rep_->items.begin(); }
inline std::vector<Value>::const_iterator List::end() const { return rep_->items.end(); }

inline Map::Map(const Map& o) noexcept : rep_(o.rep_) {
  rep_->refs.fetch_add(1, std::memory_order_relaxed);
}
inline Map::Map(Map&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
inline Map::~Map() {
  if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    detail::Destroy(Kind::kMap, rep_);
  }
}
inline size_t Map::size() const { return rep_->entries.size(); }
inline bool Map::empty() const { return rep_->entries.empty(); }
inline const std::vector<MapEntry>& Map::entries() const { return rep_->entries; }
inline Map::const_iterator Map::begin() const { return rep_->entries.begin(); }
inline Map::const_iterator Map::end() const { return rep_->entries.end(); }
inline void Map::Clear() { rep_->entries.clear(); }
inline void Map::Reserve(size_t n) { rep_->entries.reserve(n); }

}  // namespace qx::value
