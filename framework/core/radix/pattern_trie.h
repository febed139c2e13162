// A trie of wildcard patterns.
//
// A pattern is matched byte by byte, case-sensitively, against a whole text: an unescaped "*"
// matches any run of bytes (also an empty one), "\" makes the next byte literal ("\*" is a
// literal star, "\\" a literal backslash), and a "\" at the very end escapes nothing and is
// dropped. There are no other special characters.
//
// A PatternTrie is built by one task and may then be read by any number of tasks at once;
// Add must not overlap with a Lookup.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx::radix {

class PatternTrie {
 public:
  PatternTrie();
  ~PatternTrie();
  PatternTrie(PatternTrie&&) noexcept;
  PatternTrie& operator=(PatternTrie&&) noexcept;

  struct Previous {
    std::any value;    // the value stored before for exactly this pattern
    bool had = false;  // whether there was one
  };
  // Stores `value` under `pattern`; an empty pattern is ignored.
  Previous Add(std::string_view pattern, std::any value);

  // The value of a pattern that matches the whole text, or nullptr when none does.
  const std::any* Lookup(std::string_view text) const;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
};

// A set of patterns; Match tells whether a text matches at least one of them.
class Pattern {
 public:
  bool Match(std::string_view text) const { return trie_.Lookup(text) != nullptr; }

 private:
  friend Pattern Compile(const std::vector<std::string>& patterns);
  PatternTrie trie_;
};

Pattern Compile(const std::vector<std::string>& patterns);

}  // namespace qx::radix
