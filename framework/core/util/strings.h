// Text helpers. Texts are byte sequences; lengths and positions count bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace qx::util {

bool ContainStr(std::string_view s, std::string_view part);
bool PrefixStr(std::string_view s, std::string_view prefix);
bool SuffixStr(std::string_view s, std::string_view suffix);
// Whether s contains any of the parts (an empty part always matches).
bool ContainsAnyInArray(std::string_view s, const std::vector<std::string>& parts);
// Whether s ends with any of the suffixes.
bool SuffixAnyInArray(std::string_view s, const std::vector<std::string>& suffixes);

// s with the prefix (suffix) removed once when present.
std::string_view TrimLeftStr(std::string_view s, std::string_view prefix);
std::string_view TrimRightStr(std::string_view s, std::string_view suffix);
// s with the ASCII letters in lower (upper) case; other bytes as they are.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// The bytes from start (clamped to 0 and to the length) up to start + length (clamped to the
// length). A negative length gives the empty text.
std::string_view SubString(std::string_view s, int64_t start, int64_t length);

std::string IntToString(int64_t v);
// A decimal integer with an optional sign; empty, malformed and out-of-range texts are errors
// (`parsing "x": invalid syntax`, `parsing "x": value out of range`).
Result<int64_t> ToInt64(std::string_view s);
// ToInt64 with the number it stands for kept beside the error: 0 for a text that is not a
// number, the nearest 64-bit limit for one out of range (with the range error).
std::pair<int64_t, Error> ToInt64OrLimit(std::string_view s);
// As ToInt64, but a text with "." at any position but the first is parsed only up to its
// first ".": "12.5" gives 12, ".5" is an error.
Result<int64_t> ToInt(std::string_view s);

// Splits s at every separator and gives the first two pieces, white space trimmed; the error
// "invalid format" when s holds no separator.
struct KeyAndValue {
  std::string key;
  std::string value;
};
Result<KeyAndValue> ConvertStringToMap(std::string_view s, std::string_view separator);

// The texts joined with the separator. 100 texts or more are joined in a pooled buffer of the
// tag "array_join"; both ways give the same text.
std::string JoinArray(const std::vector<std::string>& texts, std::string_view separator);

// Keeps tab, line feed, carriage return and the bytes from blank to "~"; drops every other
// byte, all non-ASCII ones included.
std::string StripCtlAndExtFromUTF8(std::string_view s);

// Whether the RE2 pattern matches anywhere in s; a pattern that does not compile raises
// qx::Panic with the compile error.
bool RegexPatternMatch(std::string_view pattern, std::string_view s);

// The MD5 digest as 32 lower-case hexadecimal digits.
std::string MD5digest(std::string_view s);
std::string MD5digestString(std::string_view bytes);

// n characters drawn uniformly and independently from "abcdefghijklmnopqrstuvwxyz0123456789"
// with a cryptographically secure source; n below 1 gives "".
std::string GenerateRandomString(int n);

// A word of the built-in dictionary of hero nicknames.
std::string PickRandomName();
// A word drawn uniformly from the blank-separated words of `dict`; every word can be drawn and
// a one-word dictionary gives that word. An empty dictionary gives "".
std::string PickRandomNameByDict(std::string_view dict);
// The built-in dictionary (234 words separated by single blanks).
std::string_view NameDictionary();

}  // namespace qx::util
