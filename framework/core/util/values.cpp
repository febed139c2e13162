#include "framework/core/util/values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/format/format.h"

namespace qx::util {

std::string ToString(const value::Value& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return std::string(v.AsString());
  return format::Sprintf("%v", v);
}

std::string JoinInterfaceArray(const std::vector<value::Value>& values, std::string_view sep,
                               const std::function<std::string(std::string)>& transform) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.append(sep);
    std::string s = ToString(values[i]);
    out.append(transform ? transform(std::move(s)) : s);
  }
  return out;
}

bool TypeIsArray(const value::Value& v) { return v.is_list(); }

namespace {

bool IsText(const value::Value& v) { return v.is_string() || v.is_bytes(); }

// The integer value of a number: floats truncated toward zero, unsigned values read as
// signed; nothing for floats outside the int64 range, NaN and every other kind.
std::optional<int64_t> IntegerValue(const value::Value& v) {
  switch (v.kind()) {
    case value::Kind::kInt:
      return v.AsInt();
    case value::Kind::kUint:
      return static_cast<int64_t>(v.AsUint());
    case value::Kind::kDouble: {
      double t = std::trunc(v.AsDouble());
      if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
      return static_cast<int64_t>(t);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

int64_t InterfaceToInt(const value::Value& v) {
  if (std::optional<int64_t> i = IntegerValue(v)) return *i;
  if (!v.is_double() || std::isnan(v.AsDouble())) return 0;
  return v.AsDouble() > 0 ? INT64_MAX : INT64_MIN;
}

bool CompareInteger(const value::Value& a, const value::Value& b) {
  if (a.is_null() || b.is_null()) return false;
  if (a.kind() == b.kind() && a == b) return true;
  if (!a.is_number() || !b.is_number()) return false;
  // An unsigned value above the int64 range has no integer value to compare: read as
  // signed it would wrap to a negative number and match that.
  const auto beyond = [](const value::Value& v) {
    return v.is_uint() && v.AsUint() > static_cast<uint64_t>(INT64_MAX);
  };
  if (beyond(a) || beyond(b)) return false;
  // A float beyond the int64 range has no integer value: saturating it would make every
  // large float equal to every other (floats that large are whole, so only an equal float,
  // found above, matches it).
  std::optional<int64_t> x = IntegerValue(a), y = IntegerValue(b);
  return x && y && *x == *y;
}

bool ContainsAnyInAnyIntArray(const value::Value& v, const std::vector<value::Value>& list) {
  if (IsText(v)) {
    return std::any_of(list.begin(), list.end(), [&](const value::Value& e) {
      return IsText(e) && e.AsString() == v.AsString();
    });
  }
  return std::any_of(list.begin(), list.end(),
                     [&](const value::Value& e) { return CompareInteger(v, e); });
}

bool ContainsInAnyInt32Array(int32_t v, const std::vector<int32_t>& list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

value::Value KeyValue::ToValue() const {
  value::Map m;
  if (!Key.empty()) m.Put("key", Key);
  if (Value != 0) m.Put("value", Value);
  if (!Payload.is_null()) m.Put("payload", Payload);
  return m;
}

std::vector<KeyValue>& SortKeyValueArray(std::vector<KeyValue>& list, bool ascending) {
  std::sort(list.begin(), list.end(), [ascending](const KeyValue& a, const KeyValue& b) {
    return ascending ? a.Value < b.Value : a.Value > b.Value;
  });
  return list;
}

namespace {

void Diff(const value::Value& a, const value::Value& b, std::vector<std::string>& path,
          std::vector<Change>& out) {
  if (a.kind() != b.kind()) {
    out.push_back({"update", path, a, b});
    return;
  }
  if (a.is_map()) {
    const auto& ea = a.Entries();
    const auto& eb = b.Entries();
    size_t i = 0, j = 0;
    while (i < ea.size() || j < eb.size()) {
      int cmp = i == ea.size() ? 1 : j == eb.size() ? -1 : ea[i].key.compare(eb[j].key);
      if (cmp < 0) {
        path.push_back(ea[i].key);
        out.push_back({"delete", path, ea[i].value, value::Value()});
        path.pop_back();
        ++i;
      } else if (cmp > 0) {
        path.push_back(eb[j].key);
        out.push_back({"create", path, value::Value(), eb[j].value});
        path.pop_back();
        ++j;
      } else {
        path.push_back(ea[i].key);
        Diff(ea[i].value, eb[j].value, path, out);
        path.pop_back();
        ++i;
        ++j;
      }
    }
    return;
  }
  if (a.is_list()) {
    const auto& la = a.Items();
    const auto& lb = b.Items();
    std::vector<bool> used(lb.size(), false);
    for (size_t i = 0; i < la.size(); ++i) {
      bool found = false;
      for (size_t j = 0; j < lb.size() && !found; ++j) {
        if (!used[j] && la[i] == lb[j]) used[j] = found = true;
      }
      if (!found) {
        path.push_back(std::to_string(i));
        out.push_back({"delete", path, la[i], value::Value()});
        path.pop_back();
      }
    }
    for (size_t j = 0; j < lb.size(); ++j) {
      if (used[j]) continue;
      path.push_back(std::to_string(j));
      out.push_back({"create", path, value::Value(), lb[j]});
      path.pop_back();
    }
    return;
  }
  if (!(a == b)) out.push_back({"update", path, a, b});
}

}  // namespace

Result<std::vector<Change>> DiffTwoObject(const value::Value& a, const value::Value& b) {
  std::vector<Change> out;
  std::vector<std::string> path;
  Diff(a, b, path, out);
  return out;
}

}  // namespace qx::util
