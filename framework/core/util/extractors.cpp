#include "framework/core/util/extractors.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"

namespace qx::util {

using value::Kind;
using value::Value;

std::optional<int64_t> TryExtractInt(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt:
      return v.AsInt();
    case Kind::kUint:
      return static_cast<int64_t>(v.AsUint());
    case Kind::kDouble: {
      double d = v.AsDouble();
      // Only whole numbers inside the int64 range convert; others have no integer value.
      if (!std::isfinite(d) || std::fmod(d, 1.0) != 0.0) return std::nullopt;
      if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
      return static_cast<int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

Result<int64_t> ExtractInt(const Value& v) {
  if (auto i = TryExtractInt(v)) return *i;
  return errors::Errorf("unknown type %T passed to ExtractInt", v);
}

namespace {

enum class ReadStatus { kOk, kSyntax, kRange };

// Reads the whole text as a float: an optional sign, then what from_chars reads in its
// general format (decimal or exponent notation, inf, infinity, nan).
ReadStatus ReadFloat(std::string_view s, double* out) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return ReadStatus::kSyntax;
  }
  if (s.empty() || s.find('(') != std::string_view::npos) return ReadStatus::kSyntax;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  if (ptr != s.data() + s.size()) return ReadStatus::kSyntax;
  if (ec == std::errc::result_out_of_range) return ReadStatus::kRange;
  return ec == std::errc() ? ReadStatus::kOk : ReadStatus::kSyntax;
}

}  // namespace

Result<double> ParseFloat(std::string_view text) {
  double out = 0;
  switch (ReadFloat(text, &out)) {
    case ReadStatus::kOk:
      return out;
    case ReadStatus::kRange:
      return errors::Errorf("parsing %q: value out of range", text);
    case ReadStatus::kSyntax:
      break;
  }
  return errors::Errorf("parsing %q: invalid syntax", text);
}

std::optional<double> TryExtractFloat(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt:
      return static_cast<double>(v.AsInt());
    case Kind::kUint:
      return static_cast<double>(v.AsUint());
    case Kind::kDouble:
      return v.AsDouble();
    case Kind::kString: {
      double out = 0;
      if (ReadFloat(v.AsString(), &out) != ReadStatus::kOk) return std::nullopt;
      return out;
    }
    default:
      return std::nullopt;
  }
}

Result<double> ExtractFloat(const Value& v) {
  if (v.is_string()) return ParseFloat(v.AsString());
  if (auto d = TryExtractFloat(v)) return *d;
  return errors::Errorf("unknown type %T passed to ExtractFloat", v);
}

std::optional<std::string_view> TryExtractString(const Value& v) {
  if (v.is_string() || v.is_bytes()) return v.AsString();
  return std::nullopt;
}

Result<std::string> ExtractString(const Value& v) {
  if (auto s = TryExtractString(v)) return std::string(*s);
  return errors::Errorf("unknown type %T passed to ExtractString", v);
}

std::optional<bool> TryExtractBool(const Value& v) {
  if (v.is_bool()) return v.AsBool();
  return std::nullopt;
}

Result<bool> ExtractBool(const Value& v) {
  if (v.is_bool()) return v.AsBool();
  return errors::Errorf("unknown type %T passed to ExtractBool", v);
}

}  // namespace qx::util
