// UTF-8 sequence lengths as the lexer and the report renderer count characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx::compiler {

// The byte length of the well-formed UTF-8 sequence at `text[pos]`, or 0 when the bytes there
// are not one (a stray continuation byte, an overlong form, a surrogate, a truncated
// sequence, a code point past U+10FFFF). Every malformed byte counts as one character of its
// own. `pos` must be inside `text`.
size_t Utf8SequenceLength(std::string_view text, size_t pos);

// The code point of the well-formed sequence of `len` bytes at `p`.
uint32_t Utf8Decode(const char* p, size_t len);

// The length of the character at `pos`: the sequence length, or 1 for a malformed byte.
inline size_t CharLength(std::string_view text, size_t pos) {
  const size_t n = Utf8SequenceLength(text, pos);
  return n == 0 ? 1 : n;
}

}  // namespace qx::compiler
