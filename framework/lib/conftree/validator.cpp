#include "framework/lib/conftree/validator.h"

#include <cmath>
#include <map>
#include <mutex>

#include "framework/lib/conftree/duration.h"
#include "framework/lib/conftree/errors.h"
#include "framework/lib/conftree/parse/numtext.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"

namespace qx::conftree {

namespace {

using InputKind = ValidatorInput::Kind;

// The non-empty check: texts, regexps, lists and maps must not be empty; a null list or map
// (a null pointer to one) passes only when `allow_null`.
Error ValidateNonEmpty(const ValidatorInput& v, bool allow_null) {
  switch (v.kind) {
    case InputKind::kNone:
    case InputKind::kNullPointer:
      return allow_null ? Error() : kErrMissingRequiredField;
    case InputKind::kString:
      return v.len == 0 ? kErrStringNotSet : Error();
    case InputKind::kRegexp:
      return v.len == 0 ? kErrRegexNotSet : Error();
    case InputKind::kList:
    case InputKind::kArray:
      return v.len == 0 ? kErrEmptyArray : Error();
    case InputKind::kMap:
      return v.len == 0 ? kErrEmptyMap : Error();
    default:
      return Error();
  }
}

Error ValidateNonZero(const ValidatorInput& v, std::string_view) {
  switch (v.kind) {
    case InputKind::kNone:
    case InputKind::kNullPointer:
      return Error();
    case InputKind::kDuration:
      return v.d.count() == 0 ? kErrZeroValue : Error();
    case InputKind::kInt:
      return v.i == 0 ? kErrZeroValue : Error();
    case InputKind::kUint:
      return v.u == 0 ? kErrZeroValue : Error();
    case InputKind::kFloat:
      return v.f == 0 ? kErrZeroValue : Error();
    default:
      return ValidateNonEmpty(v, true);
  }
}

Error ValidatePositive(const ValidatorInput& v, std::string_view) {
  if (v.via_pointer) return Error();
  switch (v.kind) {
    case InputKind::kDuration:
      return v.d.count() < 0 ? kErrNegativeValue : Error();
    case InputKind::kInt:
      return v.i < 0 ? kErrNegativeValue : Error();
    case InputKind::kFloat:
      return !(v.f >= 0) ? kErrNegativeValue : Error();
    default:
      return Error();
  }
}

Error ValidateRequired(const ValidatorInput& v, std::string_view) {
  if (v.kind == InputKind::kNone || v.kind == InputKind::kNullPointer)
    return kErrMissingRequiredField;
  if (v.via_pointer) return Error();
  switch (v.kind) {
    case InputKind::kInt:
      return v.i == 0 ? kErrMissingRequiredField : Error();
    case InputKind::kUint:
      return v.u == 0 ? kErrMissingRequiredField : Error();
    case InputKind::kFloat:
      return v.f == 0 ? kErrMissingRequiredField : Error();
    case InputKind::kDuration:
      return v.d.count() == 0 ? kErrMissingRequiredField : Error();
    default:
      return ValidateNonEmpty(v, false);
  }
}

Result<Duration> BoundDuration(std::string_view param) {
  Result<Duration> d = ParseDuration(param);
  if (d) return d;
  if (Result<double> f = parse::ParseFloat(param)) {
    if (Result<Duration> s = DurationFromSeconds(*f)) return s;
  }
  return d.error();
}

// `is_min`: the value must be >= the parameter, else <=.
Error ValidateBound(const ValidatorInput& v, std::string_view param, bool is_min) {
  if (v.kind == InputKind::kNone || v.via_pointer) return Error();
  const char* rel = is_min ? ">=" : "<=";
  auto fail = [&](const char* what) {
    return format::Errorf("requires %s %s %v", what, rel, param);
  };
  switch (v.kind) {
    case InputKind::kDuration: {
      QX_ASSIGN_OR_RETURN(Duration p, BoundDuration(param));
      bool ok = is_min ? v.d >= p : v.d <= p;
      return ok ? Error() : fail("duration");
    }
    case InputKind::kInt: {
      QX_ASSIGN_OR_RETURN(int64_t p, parse::ParseInt(param));
      bool ok = is_min ? v.i >= p : v.i <= p;
      return ok ? Error() : fail("value");
    }
    case InputKind::kUint: {
      QX_ASSIGN_OR_RETURN(uint64_t p, parse::ParseUint(param));
      bool ok = is_min ? v.u >= p : v.u <= p;
      return ok ? Error() : fail("value");
    }
    case InputKind::kFloat: {
      QX_ASSIGN_OR_RETURN(double p, parse::ParseFloat(param));
      bool ok = is_min ? v.f >= p : v.f <= p;
      return ok ? Error() : fail("value");
    }
    default:
      return Error();
  }
}

// Process-wide: the validator registry. Built-ins are registered on first use, which is
// before any unpack; afterwards it is only read (the mutex guards late registrations).
struct Registry {
  std::mutex mu;
  std::map<std::string, ValidatorCallback, std::less<>> callbacks;

  Registry() {
    const std::pair<const char*, ValidatorCallback> builtins[] = {
        {"nonzero", ValidateNonZero},
        {"positive", ValidatePositive},
        {"min",
         [](const ValidatorInput& v, std::string_view p) { return ValidateBound(v, p, true); }},
        {"max",
         [](const ValidatorInput& v, std::string_view p) { return ValidateBound(v, p, false); }},
        {"required", ValidateRequired},
    };
    for (const auto& [name, cb] : builtins) {
      if (!callbacks.emplace(name, cb).second) {
        throw Panic(std::string("Duplicate validator: ") + name);
      }
    }
  }
};

Registry& GetRegistry() {
  static Registry* r = new Registry();  // never destroyed: used until exit
  return *r;
}

}  // namespace

Error RegisterValidator(std::string name, ValidatorCallback cb) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  if (!r.callbacks.emplace(std::move(name), std::move(cb)).second) {
    return kErrValidatorRegistered;
  }
  return Error();
}

Result<std::vector<ValidatorTag>> ParseValidatorTag(std::string_view text) {
  std::vector<ValidatorTag> out;
  if (TrimSpaces(text).empty()) return out;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view entry =
        text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    size_t eq = entry.find('=');
    std::string_view name = TrimSpaces(entry.substr(0, eq));
    std::string_view param =
        eq == std::string_view::npos ? std::string_view() : TrimSpaces(entry.substr(eq + 1));
    auto it = r.callbacks.find(name);
    if (it == r.callbacks.end()) {
      return format::Errorf("unknown validator '%v'", name);
    }
    out.push_back(ValidatorTag{std::string(name), it->second, std::string(param)});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Error RunValidators(const ValidatorInput& value, const std::vector<ValidatorTag>& validators) {
  for (const ValidatorTag& v : validators) {
    QX_RETURN_IF_ERROR(v.cb(value, v.param));
  }
  return Error();
}

}  // namespace qx::conftree
