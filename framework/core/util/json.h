// JSON helpers over the dynamic value (compact output has no blanks or line ends).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::util {

// Compact JSON of v.
Result<std::string> ToJSONBytes(const value::Value& v);
// Compact JSON of v; an encoding failure raises qx::Panic carrying the error.
std::string MustToJSONBytes(const value::Value& v);
std::string MustToJSON(const value::Value& v);
// Empty bytes do nothing and give no error; otherwise the JSON (integers kept exact) is
// decoded into *target.
Error FromJSONBytes(std::string_view bytes, value::Value* target);
// "" for null; otherwise compact JSON, or with `indent` JSON in which every line after the
// first begins with one blank and each level of nesting adds one more; "" when v has no JSON
// form.
std::string ToJson(const value::Value& v, bool indent);

}  // namespace qx::util
