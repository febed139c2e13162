// The wildcard pattern trie. Input: patterns, one a line, up to the first empty line; the rest
// is the text. The trie's answer is checked against the plain meaning of the patterns (one
// dynamic programme over pattern and text each), and it must come within the run's time
// limit however many stars the patterns hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/radix/pattern_trie.h"
#include "fuzz/check.h"

namespace {

// Whether `pattern` matches all of `text`: "*" any run, "\" makes the next byte literal, a
// final "\" is dropped; a pattern of no tokens is ignored by the trie, so it matches nothing.
bool PlainMatch(std::string_view pattern, std::string_view text) {
  std::vector<int> toks;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 < pattern.size()) toks.push_back(static_cast<unsigned char>(pattern[++i]));
    } else {
      toks.push_back(pattern[i] == '*' ? -1 : static_cast<unsigned char>(pattern[i]));
    }
  }
  if (toks.empty()) return false;
  std::vector<char> m(text.size() + 1, 0), next(text.size() + 1, 0);
  m[0] = 1;
  for (int t : toks) {
    for (size_t j = 0; j <= text.size(); ++j) {
      if (t == -1) {
        next[j] = m[j] || (j > 0 && next[j - 1]);
      } else {
        next[j] = j > 0 && m[j - 1] && static_cast<unsigned char>(text[j - 1]) == t;
      }
    }
    m.swap(next);
  }
  return m[text.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = qx::fuzz::AsText(data, size);
  std::vector<std::string> patterns;
  while (!in.empty()) {
    std::string_view line = qx::fuzz::TakeLine(in);
    if (line.empty()) break;
    patterns.emplace_back(line);
  }
  const std::string_view text = in;
  bool want = false;
  for (const std::string& p : patterns) want = want || PlainMatch(p, text);
  const qx::radix::Pattern trie = qx::radix::Compile(patterns);
  QX_FUZZ_CHECK(trie.Match(text) == want, "the trie and the plain meaning disagree");
  return 0;
}
