// Hash tables keyed by text that are searched with a std::string_view, without building a
// std::string for the lookup.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qx {

// The transparent hash of a text: any of std::string, std::string_view and const char*.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// A map from text keys whose find, contains and count take a std::string_view.
template <class V>
using TextHashMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

}  // namespace qx
