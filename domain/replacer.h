// Replacer: replaces every occurrence of a set of keys in a text, in one pass from left to
// right without overlapping (the text a replacement produces is not searched again).
//
//   Replacer r({{"a", "b"}});
//   r.Replace("cat") == "cbt";
//
// When two keys match at the same place, the longer one is used. Empty keys are ignored.
// A Replacer is immutable once made; any number of tasks may use it at once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::domain {

class Replacer {
 public:
  explicit Replacer(const std::map<std::string, std::string>& pairs);

  // Appends `text` with every key replaced to `out`.
  void AppendReplaced(std::string& out, std::string_view text) const;
  std::string Replace(std::string_view text) const;

 private:
  // Keys ordered by first byte, then by falling length, so the longest match at a place wins.
  std::vector<std::pair<std::string, std::string>> pairs_;
  // For each first byte, the range [begin, end) of its keys in pairs_.
  std::array<std::pair<uint32_t, uint32_t>, 256> by_first_{};
};

}  // namespace qx::domain
