// Field reads of stored queue records (internal to the queue package): a missing field or one
// of another kind reads as empty or 0, as the records were always read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/value/value.h"

namespace qx::queue::detail {

inline std::string TextField(const value::Value& m, std::string_view key) {
  const value::Value* v = m.Find(key);
  return v && v->is_string() ? std::string(v->AsString()) : std::string();
}

// Integers of either sign; a float is truncated.
inline int64_t IntField(const value::Value& m, std::string_view key) {
  const value::Value* v = m.Find(key);
  if (!v) return 0;
  if (v->is_int()) return v->AsInt();
  if (v->is_uint()) return static_cast<int64_t>(v->AsUint());
  if (v->is_double()) return static_cast<int64_t>(v->AsDouble());
  return 0;
}

}  // namespace qx::queue::detail
