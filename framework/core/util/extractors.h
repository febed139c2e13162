// Extractors: a dynamic value as a typed one, for the equality, length and range conditions.
//
// Each gives the typed value or the error "unknown type %T passed to ExtractX" (%T the
// value's kind name, "<nil>" for null); the Try forms give the same answer without making an
// error (nothing allocated), for checks on the hot path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::util {

// Signed and unsigned integers (an unsigned one above the int64 maximum wraps to a negative
// number), and floats without a fraction that lie in the int64 range. Floats with a fraction,
// infinities, NaN, texts and everything else fail.
Result<int64_t> ExtractInt(const value::Value& v);
std::optional<int64_t> TryExtractInt(const value::Value& v);

// Every integer and float, and a text that reads completely as a float (decimal or exponent
// notation, an optional sign; "inf", "infinity" and "nan" in any case). A text that does not
// read gives the reader's error ("parsing \"abc\": invalid syntax"); the failed value stands
// for NaN.
Result<double> ExtractFloat(const value::Value& v);
std::optional<double> TryExtractFloat(const value::Value& v);
// The float reader used for texts.
Result<double> ParseFloat(std::string_view text);

// Texts (and byte strings) only.
Result<std::string> ExtractString(const value::Value& v);
// The text, valid while v lives.
std::optional<std::string_view> TryExtractString(const value::Value& v);

// Booleans only.
Result<bool> ExtractBool(const value::Value& v);
std::optional<bool> TryExtractBool(const value::Value& v);

}  // namespace qx::util
