#include "domain/flat_text_map.h"

#include <algorithm>
#include <stdexcept>

namespace qx::domain {
namespace {

// The first entry whose key is not below `key`, of a sorted array const or not.
template <class Entries>
auto LowerBoundIn(Entries& entries, std::string_view key) {
  return std::lower_bound(
      entries.begin(), entries.end(), key,
      [](const FlatTextMap::value_type& e, std::string_view k) { return e.first < k; });
}

// The entry of `key` in a sorted array, or its end.
template <class Entries>
auto FindIn(Entries& entries, std::string_view key) {
  auto at = LowerBoundIn(entries, key);
  return at != entries.end() && at->first == key ? at : entries.end();
}

}  // namespace

FlatTextMap::FlatTextMap(std::initializer_list<value_type> entries) {
  entries_.reserve(entries.size());
  for (const value_type& e : entries) emplace(e.first, e.second);
}

FlatTextMap::iterator FlatTextMap::find(std::string_view key) { return FindIn(entries_, key); }

FlatTextMap::const_iterator FlatTextMap::find(std::string_view key) const {
  return FindIn(entries_, key);
}

const std::string& FlatTextMap::at(std::string_view key) const {
  const_iterator it = find(key);
  if (it == end()) throw std::out_of_range("FlatTextMap::at");
  return it->second;
}

std::string& FlatTextMap::operator[](std::string_view key) {
  iterator at = LowerBoundIn(entries_, key);
  if (at == entries_.end() || at->first != key) at = entries_.emplace(at, std::string(key), "");
  return at->second;
}

std::pair<FlatTextMap::iterator, bool> FlatTextMap::emplace(std::string key, std::string value) {
  iterator at = LowerBoundIn(entries_, key);
  if (at != entries_.end() && at->first == key) return {at, false};
  return {entries_.emplace(at, std::move(key), std::move(value)), true};
}

}  // namespace qx::domain
