#include "framework/core/conditions/text.h"

#include "framework/core/conditions/diagnostics.h"
#include "framework/core/errors/errors.h"
#include "framework/core/util/mapstr.h"
#include "platform/format/format.h"

namespace qx::conditions {

using detail::Diagnose;
using value::Value;

bool Matcher::Check(const ValuesMap& values) const {
  for (const auto& [path, m] : matchers_) {
    Result<Value> v = values.GetValue(path);
    if (!v) {
      Diagnose("'%s' does not exist: %s", path, v.error());
      return false;
    }
    bool matched;
    if (v->is_string() || v->is_bytes()) {
      matched = m.MatchString(v->AsString());
    } else if (v->is_list()) {
      matched = m.MatchAnyString(*v);
    } else {
      Diagnose("unexpected type %T in %v condition as it accepts only strings.", *v, name_);
      return false;
    }
    if (!matched) {
      Diagnose("'%s' does not match expected patterns: %v", path, *v);
      return false;
    }
  }
  return true;
}

std::string Matcher::String() const { return format::Sprintf("%v: %v", name_, raw_); }

bool Affix::Check(const ValuesMap& values) const {
  Result<Value> v = values.GetValue(field_);
  if (!v) {
    Diagnose("'%s' does not exist: %s", field_, v.error());
    return false;
  }
  bool ok = false;
  if (v->is_string() || v->is_bytes()) {
    std::string_view s = v->AsString();
    ok = side_ == Side::kPrefix ? s.starts_with(data_) : s.ends_with(data_);
  }
  if (!ok) {
    if (side_ == Side::kPrefix) {
      Diagnose("'%s' does not has expected prefix: %v", field_, *v);
    } else {
      Diagnose("'%s' does not has expected suffix: %v", field_, *v);
    }
  }
  return ok;
}

std::string Affix::String() const {
  return format::Sprintf(side_ == Side::kPrefix ? "field: %v prefix: %v" : "field: %v suffix: %v",
                         field_, data_);
}

bool Exists::Check(const ValuesMap& values) const {
  for (const std::string& path : paths_) {
    Result<Value> v = values.GetValue(path);
    if (!v) {
      Diagnose("'%s' does not exist: %s", path, v.error());
      return false;
    }
    // Only null and empty texts print as nothing; every other value has a printed form.
    bool empty = v->is_null() || ((v->is_string() || v->is_bytes()) && v->AsString().empty());
    if (empty) {
      Diagnose("'%s' is empty", path);
      return false;
    }
  }
  return true;
}

std::string Exists::String() const { return detail::ListText("exists: ", paths_); }

namespace detail {

std::string ListText(std::string_view head, const std::vector<std::string>& items) {
  std::string out(head);
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace detail

Result<util::match::Matcher> CompileText(std::string_view text) {
  return util::match::CompileString(text);
}

Result<util::match::Matcher> CompileRegexp(std::string_view pattern) {
  return util::match::Compile(pattern);
}

Result<ConditionPtr> NewMatcherCondition(std::string_view name, const Fields& fields,
                                         CompileFunc compile) {
  std::vector<std::pair<std::string, util::match::Matcher>> matchers;
  std::vector<value::MapEntry> raw;
  for (const value::MapEntry& e : fields.fields()) {
    if (!e.value.is_string()) return errors::Errorf("unexpected type %T of %v", e.value, e.value);
    Result<util::match::Matcher> m = compile(e.value.AsString());
    if (!m) return m.error();
    matchers.emplace_back(e.key, std::move(*m));
    raw.push_back({e.key, e.value});
  }
  return ConditionPtr(std::make_shared<Matcher>(std::string(name), std::move(matchers),
                                                value::Map::FromEntries(std::move(raw))));
}

namespace {

Result<ConditionPtr> NewAffix(Affix::Side side, const value::Map& m) {
  if (m.size() != 1) return errors::New("invalid in parameters");
  util::MapStr flat = util::MapStr(m).Flatten();
  if (flat.empty()) return ConditionPtr(std::make_shared<Affix>(side, "", ""));
  const value::MapEntry& first = flat.map().entries().front();
  if (!first.value.is_string()) return errors::New("invalid in parameters");
  return ConditionPtr(
      std::make_shared<Affix>(side, first.key, std::string(first.value.AsString())));
}

}  // namespace

Result<ConditionPtr> NewPrefixCondition(const value::Map& prefix) {
  return NewAffix(Affix::Side::kPrefix, prefix);
}

Result<ConditionPtr> NewSuffixCondition(const value::Map& suffix) {
  return NewAffix(Affix::Side::kSuffix, suffix);
}

ConditionPtr NewExistsCondition(std::vector<std::string> paths) {
  return std::make_shared<Exists>(std::move(paths));
}

}  // namespace qx::conditions
