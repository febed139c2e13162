// The comparing kinds: equals, length, in, range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/conditions/condition.h"
#include "framework/core/conditions/config.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::conditions {

// Compares an actual value with one expected value, by the kind the expected value gave:
// an integer (integers and whole floats), a float (other floats and numeric texts), a text or
// a boolean. The actual value goes through the same extractor; one it refuses compares false.
// A comparer is small (32 bytes): an expected text is the configured value itself, shared.
class Comparer {
 public:
  enum class Kind { kInt, kFloat, kString, kBool };
  // The comparer for an expected value, or nothing for a value none of the extractors takes.
  static std::optional<Comparer> For(const value::Value& expected);
  bool Compare(const value::Value& actual) const;
  Kind kind() const { return kind_; }

 private:
  Kind kind_ = Kind::kInt;
  union Scalar {
    int64_t i = 0;  // kInt
    double f;       // kFloat
    bool b;         // kBool
  };
  Scalar n_;
  value::Value s_;  // kString: a text or byte string
};

// Every path must hold a value equal to its expected one.
class Equals final : public Condition {
 public:
  explicit Equals(std::vector<std::pair<std::string, Comparer>> fields)
      : fields_(std::move(fields)) {}
  bool Check(const ValuesMap& values) const override;
  // "equals: map[path:<comparer reference> ...]": names the paths, not the expected values.
  std::string String() const override;

 private:
  std::vector<std::pair<std::string, Comparer>> fields_;
};

// Every path must hold a value with a length (list or map entries, text bytes) equal to the
// expected integer; 0 included.
class LengthEquals final : public Condition {
 public:
  explicit LengthEquals(std::vector<std::pair<std::string, int64_t>> fields)
      : fields_(std::move(fields)) {}
  bool Check(const ValuesMap& values) const override;
  std::string String() const override;

 private:
  std::vector<std::pair<std::string, int64_t>> fields_;
};

// The value at Field must match a member of Data: texts by bytes, numbers by integer value
// (floats truncated toward zero, unsigned 64-bit values read as signed), other values by
// kind and equality; null matches nothing.
class InArray final : public Condition {
 public:
  InArray(std::string field, value::List data) : field_(std::move(field)), data_(std::move(data)) {}
  bool Check(const ValuesMap& values) const override;
  // "in: <field> <data>".
  std::string String() const override;
  std::string Name() const { return "in"; }
  const std::string& Field() const { return field_; }
  const value::List& Data() const { return data_; }

 private:
  std::string field_;
  value::List data_;
};

// The bounds of one path: a bound is given when its bit is set in `given`.
struct RangeValue {
  enum Bound : uint8_t { kGte, kGt, kLte, kLt };
  double at[4] = {};
  uint8_t given = 0;

  bool Has(Bound b) const { return (given >> b) & 1U; }
  void Set(Bound b, double v) {
    at[b] = v;
    given |= static_cast<uint8_t>(1U << b);
  }
};

// Every path must hold a number inside its bounds.
class Range final : public Condition {
 public:
  explicit Range(std::vector<std::pair<std::string, RangeValue>> fields)
      : fields_(std::move(fields)) {}
  bool Check(const ValuesMap& values) const override;
  // "range: map[path:{gte gt lte lt}]", set bounds as references, unset ones as <nil>.
  std::string String() const override;

 private:
  std::vector<std::pair<std::string, RangeValue>> fields_;
};

Result<ConditionPtr> NewEqualsCondition(const Fields& fields);
Result<ConditionPtr> NewArrayLengthEqualsCondition(const Fields& fields);
Result<ConditionPtr> NewInArrayCondition(const value::Map& in);
Result<ConditionPtr> NewRangeCondition(const Fields& fields);

}  // namespace qx::conditions
