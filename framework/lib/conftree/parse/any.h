// `Any`: a plain value of any kind, the currency between configuration trees and the rest
// of the program.
//
// It is what the value parser produces, what a tree's plain form is, and what a tree is built
// from: readers (the YAML decoder, tests, code) make an `Any` map or list and hand it to
// `conftree::NewFrom` / `Config::Merge`.
//
//   Any doc = Any::Map({{"name", "web"}, {"port", 8080}, {"tags", Any::List({"a", "b"})}});
//
// Kinds: null, bool, int64, uint64, double, text, duration, list, map, tree. Durations and
// trees only appear in values built by code (a duration normalises to its text, a tree is
// merged as is). Maps keep their keys in insertion order; `Set` of an existing key replaces
// its value in place (a later duplicate replaces an earlier one, keeping its position), so a
// reader that inserts keys in document order gets document-order processing downstream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "framework/lib/conftree/parse/gap_list.h"

namespace qx::conftree {
class Config;
}

namespace qx::conftree::parse {

class Any;
// A list may hold gaps (gap_list.h), which read as null: a tree's plain form keeps the gaps
// its lists were padded with, so that their cost follows what was stored.
using AnyList = GapList<Any>;

// An insertion-ordered map from text to Any. Small maps are searched in order; past
// kIndexFrom entries a hash index of positions is built once and kept by every change, so
// adding and finding a key cost O(1) on average however large the map grows (Erase is O(n)).
class AnyMap {
 public:
  using Entry = std::pair<std::string, Any>;
  static constexpr size_t kIndexFrom = 8;

  AnyMap() = default;
  AnyMap(std::initializer_list<Entry> entries);
  AnyMap(const AnyMap& other);
  AnyMap& operator=(const AnyMap& other);
  AnyMap(AnyMap&&) noexcept = default;
  AnyMap& operator=(AnyMap&&) noexcept = default;

  // Makes room for `n` entries, so that a map whose size is known is stored without growing.
  void Reserve(size_t n);
  // Stores `value` under `key`; an existing key keeps its position and gets the new value.
  void Set(std::string key, Any value);
  // The same for a pair the caller gives up: its key and value are moved into place once.
  void Set(Entry&& entry);
  // The value under `key`, or nullptr.
  const Any* Find(std::string_view key) const;
  Any* Find(std::string_view key);
  bool Erase(std::string_view key);

  // Defined after Any (as Reserve): their bodies need Entry complete.
  size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  const std::vector<Entry>& entries() const { return entries_; }

  friend bool operator==(const AnyMap& a, const AnyMap& b);

 private:
  struct Index;
  struct IndexDeleter {
    void operator()(Index* index) const;
  };
  // The position of `key` in entries_, or -1.
  ptrdiff_t Position(std::string_view key) const;
  // Set's body: moves from `key` and `value`.
  void Store(std::string& key, Any& value);
  void BuildIndex();

  std::vector<Entry> entries_;
  // Open-addressed table of positions; null while the map is small.
  std::unique_ptr<Index, IndexDeleter> index_;
};

class Any {
 public:
  using Duration = std::chrono::nanoseconds;
  using Tree = std::shared_ptr<Config>;
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kDuration, kList, kMap, kTree };

  Any() = default;
  Any(std::nullptr_t) {}  // NOLINT
  Any(bool b) : v_(b) {}  // NOLINT
  template <class T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool> &&
           !std::is_same_v<T, char>) Any(T i)
      : v_(static_cast<int64_t>(i)) {}  // NOLINT
  template <class T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) Any(T u)
      : v_(static_cast<uint64_t>(u)) {}            // NOLINT
  Any(double f) : v_(f) {}                         // NOLINT
  Any(float f) : v_(static_cast<double>(f)) {}     // NOLINT
  Any(const char* s) : v_(std::string(s)) {}       // NOLINT
  Any(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Any(std::string s) : v_(std::move(s)) {}         // NOLINT
  template <class R, class P>
  Any(std::chrono::duration<R, P> d)  // NOLINT
      : v_(std::chrono::duration_cast<Duration>(d)) {}
  Any(AnyList l) : v_(std::move(l)) {}  // NOLINT
  Any(AnyMap m) : v_(std::move(m)) {}   // NOLINT
  Any(Tree t);                          // NOLINT (a null tree is null)

  static Any List(std::initializer_list<Any> items) { return Any(AnyList(items)); }
  static Any Map(std::initializer_list<AnyMap::Entry> entries) { return Any(AnyMap(entries)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  // Typed access; nullptr when the kind differs.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const int64_t* AsInt() const { return std::get_if<int64_t>(&v_); }
  const uint64_t* AsUint() const { return std::get_if<uint64_t>(&v_); }
  const double* AsFloat() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const Duration* AsDuration() const { return std::get_if<Duration>(&v_); }
  const AnyList* AsList() const { return std::get_if<AnyList>(&v_); }
  AnyList* AsList() { return std::get_if<AnyList>(&v_); }
  const AnyMap* AsMap() const { return std::get_if<AnyMap>(&v_); }
  AnyMap* AsMap() { return std::get_if<AnyMap>(&v_); }
  const Tree* AsTree() const { return std::get_if<Tree>(&v_); }

  // Structural equality (trees compare by identity).
  friend bool operator==(const Any& a, const Any& b) { return a.v_ == b.v_; }

  // A short name of the kind ("null", "bool", "int", "uint", "float", "string", "duration",
  // "list", "map", "tree").
  std::string_view KindName() const;
  // A debugging text: maps as map[k:v] (insertion order), lists as [a b], null as <nil>,
  // texts unquoted.
  std::string DebugString() const;

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Duration, AnyList,
               AnyMap, Tree>
      v_;
};

inline void AnyMap::Reserve(size_t n) { entries_.reserve(n); }
inline size_t AnyMap::size() const { return entries_.size(); }
inline bool AnyMap::empty() const { return entries_.empty(); }
inline std::vector<AnyMap::Entry>::const_iterator AnyMap::begin() const { return entries_.begin(); }
inline std::vector<AnyMap::Entry>::const_iterator AnyMap::end() const { return entries_.end(); }

}  // namespace qx::conftree::parse
