// FlatTextMap: a map of text to text kept as one sorted array, for the small maps a record
// holds many of (a request's header maps: one or two entries each).
//
//   FlatTextMap m{{"X-B", "2"}, {"X-A", "1"}};  // iterates X-A, then X-B
//   m["X-C"] = "3";                             // inserts, or replaces the value
//   for (const auto& [name, value] : m) ...
//
// It reads and fills as std::map<std::string, std::string> does (begin, end, size, empty,
// find, contains, at, [], emplace, ==; entries in key order, unique keys; construction from a
// list keeps the first of equal keys), one array of entries in place of a node per entry. An
// insertion moves the entries after it, so it suits maps of a few entries. A key must not be
// changed through an iterator. A configuration record's field of this type is unpacked as a
// map with text keys is (the specialisation below).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/lib/conftree/unpack_traits.h"

namespace qx::domain {

class FlatTextMap {
 public:
  using key_type = std::string;
  using mapped_type = std::string;
  using value_type = std::pair<std::string, std::string>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  FlatTextMap() = default;
  FlatTextMap(std::initializer_list<value_type> entries);

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

  // The entry of `key`, or end().
  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  // As std::map::at: throws std::out_of_range for a missing key.
  const std::string& at(std::string_view key) const;
  // The value of `key`, inserted empty when missing.
  std::string& operator[](std::string_view key);
  // Inserts `key` with `value` unless `key` is there: the entry of `key`, and whether it is new.
  std::pair<iterator, bool> emplace(std::string key, std::string value);

  bool operator==(const FlatTextMap&) const = default;

 private:
  std::vector<value_type> entries_;  // sorted by key, no key twice
};

}  // namespace qx::domain

// Unpacked, checked and written out as std::map<std::string, std::string> is, and named as it
// is in unpacking's messages ("cannot unmarshal !!seq into std::map<...>"). Declared with the
// type, so that every unit that names the type sees them.
namespace qx::conftree::detail {

template <>
struct IsStringMap<domain::FlatTextMap> : std::true_type {};

template <>
inline std::string TypeName<domain::FlatTextMap>() {
  return TypeName<std::map<std::string, std::string>>();
}
template <>
inline std::string TypeName<std::vector<domain::FlatTextMap>>() {
  return TypeName<std::vector<std::map<std::string, std::string>>>();
}

}  // namespace qx::conftree::detail
