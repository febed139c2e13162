// Number and boolean texts as configuration values write them.
//
// Integers: an optional sign ("+" or "-"; none for unsigned), then decimal digits, or digits
// after "0x"/"0X" (base 16), "0o"/"0O" (base 8), "0b"/"0B" (base 2), or after a leading "0"
// (base 8). Single underscores may stand between digits and right after a prefix.
// Floats: decimal text with optional fraction and exponent, hexadecimal text after "0x" with a
// "p" exponent, Inf/Infinity and NaN in any letter case, an optional sign; underscores between
// digits. Booleans: 1 t T TRUE true True / 0 f F FALSE false False.
//
// Failures are errors whose text reads `parsing "<text>": invalid syntax` or
// `parsing "<text>": value out of range`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::conftree::parse {

Result<int64_t> ParseInt(std::string_view text);
Result<uint64_t> ParseUint(std::string_view text);
Result<double> ParseFloat(std::string_view text);
Result<bool> ParseBool(std::string_view text);

// The float text of configuration values: the shortest digits that read back exactly; plain
// notation when the decimal exponent is in [-4, 5], else mantissa, "e", sign and at least two
// exponent digits (1e+06, 1.5e-05); "+Inf", "-Inf", "NaN".
std::string FormatFloat(double v);

}  // namespace qx::conftree::parse
