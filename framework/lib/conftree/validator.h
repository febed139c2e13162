// Named validators for record fields (the `validate` text of a field table entry):
// comma-separated entries, each a registered name optionally followed by "=" and a parameter,
// e.g. "required", "min=10, max=20". Built in: "nonzero", "positive", "min", "max",
// "required". The registry is filled at start-up (RegisterValidator) and only read afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace qx::conftree {

// The value a validator checks, described without its C++ type.
struct ValidatorInput {
  enum class Kind {
    kNone,         // no value
    kNullPointer,  // a null optional/unique_ptr/shared_ptr
    kBool,
    kInt,
    kUint,
    kFloat,
    kDuration,
    kString,     // exactly std::string
    kOtherText,  // another text type (SecretString)
    kRegexp,
    kList,   // std::vector (always with storage)
    kMap,    // a map (always with storage)
    kArray,  // a fixed-size array
    kOther,
  };
  Kind kind = Kind::kNone;
  bool via_pointer = false;  // reached through a non-null pointer
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::chrono::nanoseconds d{0};
  size_t len = 0;  // texts, lists, maps, arrays; regexp: pattern length
};

using ValidatorCallback = std::function<Error(const ValidatorInput& value, std::string_view param)>;

// Adds a validator; an existing name gives kErrValidatorRegistered and changes nothing.
Error RegisterValidator(std::string name, ValidatorCallback cb);

struct ValidatorTag {
  std::string name;
  ValidatorCallback cb;
  std::string param;
};

// Parses a validate text; an unregistered name fails with "unknown validator '<name>'".
Result<std::vector<ValidatorTag>> ParseValidatorTag(std::string_view text);

// Runs each entry in order; the first error stops.
Error RunValidators(const ValidatorInput& value, const std::vector<ValidatorTag>& validators);

}  // namespace qx::conftree
