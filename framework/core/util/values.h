// Helpers over dynamic values: conversions, integer comparisons, key/value lists, the
// structural difference of two values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::util {

// "" for null, a text unchanged, anything else in its plain printed form (%v).
std::string ToString(const value::Value& v);
// Each value through ToString, then through `transform` when given, joined with `sep`.
std::string JoinInterfaceArray(const std::vector<value::Value>& values, std::string_view sep,
                               const std::function<std::string(std::string)>& transform = {});

// Whether the value is a list (every list of the dynamic value holds values of any kind).
bool TypeIsArray(const value::Value& v);
// Integers give their value (an unsigned one reinterpreted as signed), floats their value
// truncated toward zero (saturated at the int64 range, NaN gives 0), anything else 0.
int64_t InterfaceToInt(const value::Value& v);
// False when either is null; true when both have the same kind and are equal; when both are
// numbers, whether InterfaceToInt gives the same number for both (3 and 3.0 are equal), except
// that a float outside the int64 range equals only the same float; false
// otherwise. The comparison of the `in` condition.
bool CompareInteger(const value::Value& a, const value::Value& b);
// For a text v (a string or bytes value): whether some element is a text with the same bytes;
// otherwise whether CompareInteger(v, e) holds for some element e.
bool ContainsAnyInAnyIntArray(const value::Value& v, const std::vector<value::Value>& list);
bool ContainsInAnyInt32Array(int32_t v, const std::vector<int32_t>& list);

// A key with an integer value and a payload. Its JSON form leaves out empty fields.
struct KeyValue {
  std::string Key;       // JSON "key"
  int64_t Value = 0;     // JSON "value"
  value::Value Payload;  // JSON "payload"
  value::Value ToValue() const;
};
// Sorts by Value, ascending or descending; equal values may be reordered.
std::vector<KeyValue>& SortKeyValueArray(std::vector<KeyValue>& list, bool ascending);

// One difference between two values.
struct Change {
  std::string Type;               // "create", "update" or "delete"
  std::vector<std::string> Path;  // map keys and list indexes from the root
  value::Value From;
  value::Value To;
};
// The structural difference of a and b: a map entry present on one side only is one change
// (however deep it is); values of different kinds are one "update"; list elements are
// matched wherever they stand (order does not count; unmatched ones are created or deleted,
// with their index on their own side).
Result<std::vector<Change>> DiffTwoObject(const value::Value& a, const value::Value& b);

}  // namespace qx::util
