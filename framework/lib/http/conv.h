// Byte conversions of the HTTP library: decimal and hexadecimal integers, unsigned decimal
// fractions, the HTTP date, ASCII lower-casing and percent-encoding.
//
// Appenders add their output at the end of a destination the caller owns, so that a whole
// message is built in one reused buffer; none allocates beyond growing that destination.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"

namespace qx::http {

extern const Error kErrEmptyInt;                // "empty integer"
extern const Error kErrUnexpectedFirstChar;     // "unexpected first char found. Expecting 0-9"
extern const Error kErrUnexpectedTrailingChar;  // "unexpected trailing char found. Expecting 0-9"
extern const Error kErrTooLongInt;              // "too long int"
extern const Error kErrEmptyFloat;              // "empty float number"
extern const Error kErrDuplicateFloatPoint;     // "duplicate point found in float number"
extern const Error kErrUnexpectedFloatEnd;      // "unexpected end of float number"
extern const Error kErrInvalidFloatExponent;    // "invalid float number exponent"
extern const Error kErrUnexpectedFloatChar;     // "unexpected char found in float number"
extern const Error kErrEmptyHexNum;             // "empty hex number"
extern const Error kErrTooLargeHexNum;          // "too large hex number"

using Time = std::chrono::system_clock::time_point;

// Appends t in UTC in the IMF-fixdate form: "Tue, 10 Nov 2009 23:00:00 GMT".
void AppendHTTPDate(std::string& dst, Time t);
// Appends n in decimal; a negative n raises Panic("BUG: int must be positive").
void AppendUint(std::string& dst, int64_t n);

// The leading decimal digits of b: the value, the number of bytes used and an error
// (kErrEmptyInt, kErrUnexpectedFirstChar with value -1, kErrTooLongInt on overflow).
struct ParsedUint {
  int64_t value;
  size_t used;
  Error err;
};
ParsedUint ParseUintBuf(std::string_view b);
// The whole of b as a decimal integer.
Result<int64_t> ParseUint(std::string_view b);
// An unsigned decimal fraction with an optional exponent ("1.5e3"). A mantissa of more
// digits than 64 bits hold keeps its leading digits and scales by the rest.
Result<double> ParseUfloat(std::string_view b);

// Reads a hexadecimal number byte by byte (at most 15 digits); the first byte that is not a
// digit is put back.
Result<int64_t> ReadHexInt(bufio::Reader& r);
// Writes n in lower-case hexadecimal in one write; a negative n raises Panic.
Error WriteHexInt(bufio::Writer& w, int64_t n);
// Appends n in lower-case hexadecimal.
void AppendHexInt(std::string& dst, int64_t n);

// "A"-"Z" to "a"-"z" in place.
void LowercaseBytes(std::span<char> b);
inline void LowercaseBytes(std::string& b) { LowercaseBytes(std::span<char>(b.data(), b.size())); }
inline char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Query-argument encoding: a blank becomes "+", every byte but A-Z a-z 0-9 "-._~" becomes
// "%XX" (upper-case hexadecimal).
void AppendQuotedArg(std::string& dst, std::string_view src);
// Path encoding: as the query-argument encoding, but "$&+,/:;=@" stay and a blank becomes
// "%20"; the text "*" stays "*".
void AppendQuotedPath(std::string& dst, std::string_view src);
// Request-target encoding of text kept as received (a query string, a path not normalised):
// only the bytes that cannot stand in a request line, the blank, the control bytes and DEL,
// become "%XX"; everything else, "%" escapes included, stays as it is.
void AppendRequestTargetBytes(std::string& dst, std::string_view src);
// Percent-decoding with "+" meaning a blank; malformed escapes stay as written.
void DecodeArgAppend(std::string& dst, std::string_view src);
// As DecodeArgAppend, but "+" stays "+".
void DecodeArgAppendNoPlus(std::string& dst, std::string_view src);

}  // namespace qx::http
