// The text kinds: contains, regexp, prefix, suffix, exists.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/conditions/condition.h"
#include "framework/core/conditions/config.h"
#include "framework/core/util/match/matcher.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::conditions {

// contains / regexp: every path must hold a text that matches, or a list with a text
// element that matches.
class Matcher final : public Condition {
 public:
  Matcher(std::string name, std::vector<std::pair<std::string, util::match::Matcher>> matchers,
          value::Map raw)
      : name_(std::move(name)), matchers_(std::move(matchers)), raw_(std::move(raw)) {}
  bool Check(const ValuesMap& values) const override;
  // "<name>: map[path:pattern ...]".
  std::string String() const override;

 private:
  std::string name_;
  std::vector<std::pair<std::string, util::match::Matcher>> matchers_;
  value::Map raw_;  // path -> configured pattern
};

// The value at Field must be a text that begins (kPrefix) or ends (kSuffix) with Data.
class Affix final : public Condition {
 public:
  enum class Side { kPrefix, kSuffix };
  Affix(Side side, std::string field, std::string data)
      : side_(side), field_(std::move(field)), data_(std::move(data)) {}
  bool Check(const ValuesMap& values) const override;
  // "field: <field> prefix: <data>" / "field: <field> suffix: <data>".
  std::string String() const override;
  const std::string& Field() const { return field_; }
  const std::string& Data() const { return data_; }

 private:
  Side side_;
  std::string field_;
  std::string data_;
};
using Prefix = Affix;
using Suffix = Affix;

// Every path must hold a value whose text form is not empty (null and "" are empty; 0,
// false and an empty list are not).
class Exists final : public Condition {
 public:
  explicit Exists(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  bool Check(const ValuesMap& values) const override;
  // "exists: [a b]".
  std::string String() const override;

 private:
  std::vector<std::string> paths_;
};

using CompileFunc = Result<util::match::Matcher> (*)(std::string_view);
// `compile` is CompileText for "contains" and CompileRegexp for "regexp".
Result<ConditionPtr> NewMatcherCondition(std::string_view name, const Fields& fields,
                                         CompileFunc compile);
Result<util::match::Matcher> CompileText(std::string_view text);
Result<util::match::Matcher> CompileRegexp(std::string_view pattern);
Result<ConditionPtr> NewPrefixCondition(const value::Map& prefix);
Result<ConditionPtr> NewSuffixCondition(const value::Map& suffix);
ConditionPtr NewExistsCondition(std::vector<std::string> paths);

}  // namespace qx::conditions
