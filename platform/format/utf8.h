// UTF-8 runes, shared by the printers and the JSON writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx::format {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the rune that starts at s[i] (i < s.size()). Returns its length in bytes and stores
// the rune in *r. A byte that does not begin a valid, shortest-form encoding of a rune up to
// U+10FFFF (surrogates excluded) gives length 1 and kRuneError.
size_t DecodeRune(std::string_view s, size_t i, char32_t* r);

// Appends the UTF-8 encoding of r; runes that have none (surrogates, above U+10FFFF) append
// the encoding of kRuneError.
void AppendRune(std::string& out, char32_t r);

// The number of runes in s (each invalid byte counts as one).
size_t RuneCount(std::string_view s);

// True for runes that show as themselves: letters, marks, numbers, punctuation, symbols and
// the ASCII blank. Control and format characters, separators other than the blank, private
// use runes and non-characters are not printable.
bool IsPrint(char32_t r);

}  // namespace qx::format
