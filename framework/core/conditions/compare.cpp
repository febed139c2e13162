#include "framework/core/conditions/compare.h"

#include <algorithm>
#include <cstdint>

#include "framework/core/conditions/diagnostics.h"
#include "framework/core/errors/errors.h"
#include "framework/core/util/extractors.h"
#include "framework/core/util/mapstr.h"
#include "framework/core/util/values.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::conditions {

using detail::Diagnose;
using value::Value;

namespace detail {
std::string Reference(const void* p) { return format::Sprintf("%v", p); }
}  // namespace detail

namespace {

// The integer value of a number for the integer comparer. An unsigned value above the int64
// range has none: read as signed it would wrap to a negative number and equal that.
std::optional<int64_t> ComparableInt(const Value& v) {
  if (v.is_uint() && v.AsUint() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return util::TryExtractInt(v);
}

}  // namespace

// A request file may hold an equals per item, each with a comparer per path.
static_assert(sizeof(Comparer) <= 32, "a comparer is kept small");

std::optional<Comparer> Comparer::For(const Value& expected) {
  Comparer c;
  if (auto i = ComparableInt(expected)) {
    c.kind_ = Kind::kInt;
    c.n_.i = *i;
  } else if (auto f = util::TryExtractFloat(expected)) {
    c.kind_ = Kind::kFloat;
    c.n_.f = *f;
  } else if (auto s = util::TryExtractString(expected)) {
    c.kind_ = Kind::kString;
    c.s_ = expected;
  } else if (auto b = util::TryExtractBool(expected)) {
    c.kind_ = Kind::kBool;
    c.n_.b = *b;
  } else {
    return std::nullopt;
  }
  return c;
}

// A value of the wrong kind is reported whatever the debug switch: it is why an equals that
// looks right fails (a status compared with the text "200"), and nothing else would say so.
bool Comparer::Compare(const Value& actual) const {
  switch (kind_) {
    case Kind::kInt:
      if (auto i = ComparableInt(actual)) return *i == n_.i;
      log::Warnf("expected int but got type %T in equals condition.", actual);
      return false;
    case Kind::kFloat:
      if (auto f = util::TryExtractFloat(actual)) return *f == n_.f;
      log::Warnf("expected float but got type %T in equals condition.", actual);
      return false;
    case Kind::kString:
      if (auto s = util::TryExtractString(actual)) return *s == s_.AsString();
      log::Warnf("expected string but got type %T in equals condition.", actual);
      return false;
    case Kind::kBool:
      if (auto b = util::TryExtractBool(actual)) return *b == n_.b;
      log::Warnf("expected bool but got type %T in equals condition.", actual);
      return false;
  }
  return false;
}

bool Equals::Check(const ValuesMap& values) const {
  for (const auto& [path, cmp] : fields_) {
    Result<Value> v = values.GetValue(path);
    if (!v) {
      Diagnose("'%s' does not exist: %s", path, v.error());
      return false;
    }
    if (!cmp.Compare(*v)) {
      Diagnose("'%s' is not equal to expected value, actual: %v", path, *v);
      return false;
    }
  }
  return true;
}

namespace {

template <class T>
std::string ReferenceMap(std::string_view head, const std::vector<std::pair<std::string, T>>& f) {
  std::string out(head);
  out += "map[";
  for (size_t i = 0; i < f.size(); ++i) {
    if (i > 0) out += ' ';
    out += f[i].first;
    out += ':';
    out += detail::Reference(&f[i].second);
  }
  out += ']';
  return out;
}

// The length of a list, a map or a text; nothing for other kinds.
std::optional<int64_t> LengthOf(const Value& v) {
  if (v.is_list() || v.is_map() || v.is_string() || v.is_bytes()) {
    return static_cast<int64_t>(v.Size());
  }
  return std::nullopt;
}

}  // namespace

std::string Equals::String() const { return ReferenceMap("equals: ", fields_); }

bool LengthEquals::Check(const ValuesMap& values) const {
  for (const auto& [path, want] : fields_) {
    Result<Value> v = values.GetValue(path);
    if (!v) {
      Diagnose("'%s' does not exist: %s", path, v.error());
      return false;
    }
    std::optional<int64_t> len = LengthOf(*v);
    if (!len) {
      Diagnose("field [%v] not supported to get length, value: %v", path, *v);
      return false;
    }
    if (*len != want) {
      Diagnose("'%s' is not equal to expected value, actual: %v", path, *len);
      return false;
    }
  }
  return true;
}

std::string LengthEquals::String() const { return ReferenceMap("LengthEquals: ", fields_); }

bool InArray::Check(const ValuesMap& values) const {
  Result<Value> v = values.GetValue(field_);
  if (!v) {
    Diagnose("'%s' does not exist: %s", field_, v.error());
    return false;
  }
  if (util::ContainsAnyInAnyIntArray(*v, data_.items())) return true;
  Diagnose("'%s' does not contain expected value: %v", field_, *v);
  return false;
}

std::string InArray::String() const { return format::Sprintf("in: %v %v", field_, data_); }

bool Range::Check(const ValuesMap& values) const {
  for (const auto& [path, r] : fields_) {
    Result<Value> v = values.GetValue(path);
    if (!v) {
      Diagnose("'%s' does not exist: %s", path, v.error());
      return false;
    }
    if (!v->is_number()) {
      Diagnose("unexpected type %T in range condition.", *v);
      return false;
    }
    double x = v->is_int()    ? static_cast<double>(v->AsInt())
               : v->is_uint() ? static_cast<double>(v->AsUint())
                              : v->AsDouble();
    using B = RangeValue::Bound;
    bool out = (r.Has(B::kGte) && x < r.at[B::kGte]) || (r.Has(B::kGt) && x <= r.at[B::kGt]) ||
               (r.Has(B::kLte) && x > r.at[B::kLte]) || (r.Has(B::kLt) && x >= r.at[B::kLt]);
    if (out) {
      Diagnose("%s is not in expected range: %v", path, *v);
      return false;
    }
  }
  return true;
}

std::string Range::String() const {
  std::string out = "range: map[";
  auto bound = [&out](const RangeValue& r, RangeValue::Bound b) {
    out += r.Has(b) ? detail::Reference(&r.at[b]) : std::string("<nil>");
  };
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i > 0) out += ' ';
    out += fields_[i].first;
    out += ":{";
    const RangeValue& r = fields_[i].second;
    bound(r, RangeValue::kGte);
    out += ' ';
    bound(r, RangeValue::kGt);
    out += ' ';
    bound(r, RangeValue::kLte);
    out += ' ';
    bound(r, RangeValue::kLt);
    out += '}';
  }
  out += ']';
  return out;
}

Result<ConditionPtr> NewEqualsCondition(const Fields& fields) {
  std::vector<std::pair<std::string, Comparer>> out;
  out.reserve(fields.fields().size());
  for (const value::MapEntry& e : fields.fields()) {
    std::optional<Comparer> c = Comparer::For(e.value);
    if (!c) {
      return errors::Errorf(
          "condition attempted to set '%v' -> '%v' and encountered unexpected type '%T', only "
          "strings, ints, and booleans are allowed",
          e.key, e.value, e.value);
    }
    out.emplace_back(e.key, std::move(*c));
  }
  return ConditionPtr(std::make_shared<Equals>(std::move(out)));
}

Result<ConditionPtr> NewArrayLengthEqualsCondition(const Fields& fields) {
  std::vector<std::pair<std::string, int64_t>> out;
  out.reserve(fields.fields().size());
  for (const value::MapEntry& e : fields.fields()) {
    std::optional<int64_t> n = util::TryExtractInt(e.value);
    if (!n) {
      return errors::Errorf(
          "condition attempted to set '%v' -> '%v' and encountered unexpected type '%T', only "
          "ints are allowed",
          e.key, e.value, e.value);
    }
    out.emplace_back(e.key, *n);
  }
  return ConditionPtr(std::make_shared<LengthEquals>(std::move(out)));
}

Result<ConditionPtr> NewInArrayCondition(const value::Map& in) {
  if (in.empty()) return errors::New("invalid in parameters");
  util::MapStr flat = util::MapStr(in).Flatten();
  if (flat.empty()) return errors::New("invalid in parameters");
  for (const value::MapEntry& e : flat.map()) {
    if (!e.value.is_list()) return errors::New("invalid in parameters");
  }
  const value::MapEntry& first = flat.map().entries().front();
  return ConditionPtr(std::make_shared<InArray>(first.key, first.value.AsList()));
}

Result<ConditionPtr> NewRangeCondition(const Fields& fields) {
  std::vector<std::pair<std::string, RangeValue>> out;
  for (const value::MapEntry& e : fields.fields()) {
    size_t dot = e.key.rfind('.');
    std::string path = dot == std::string::npos ? std::string() : e.key.substr(0, dot);
    std::string op = dot == std::string::npos ? e.key : e.key.substr(dot + 1);
    Result<double> bound = util::ExtractFloat(e.value);
    if (!bound) return bound.error();
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == path; });
    if (it == out.end()) it = out.insert(out.end(), {path, RangeValue{}});
    if (op == "gte") {
      it->second.Set(RangeValue::kGte, *bound);
    } else if (op == "gt") {
      it->second.Set(RangeValue::kGt, *bound);
    } else if (op == "lte") {
      it->second.Set(RangeValue::kLte, *bound);
    } else if (op == "lt") {
      it->second.Set(RangeValue::kLt, *bound);
    } else {
      return errors::Errorf("unexpected range operator %s", op);
    }
  }
  return ConditionPtr(std::make_shared<Range>(std::move(out)));
}

}  // namespace qx::conditions
