// The combining kinds: or, and, not.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/core/conditions/condition.h"
#include "platform/base/result.h"

namespace qx::conditions {

// True at the first condition that holds, in list order (false for an empty list).
class Or final : public Condition {
 public:
  explicit Or(std::vector<ConditionPtr> list) : list_(std::move(list)) {}
  bool Check(const ValuesMap& values) const override;
  // The texts of the conditions joined by " or ".
  std::string String() const override;

 private:
  std::vector<ConditionPtr> list_;
};

// False at the first condition that does not hold, in list order (true for an empty list).
class And final : public Condition {
 public:
  explicit And(std::vector<ConditionPtr> list) : list_(std::move(list)) {}
  bool Check(const ValuesMap& values) const override;
  // The texts of the conditions joined by " and ".
  std::string String() const override;

 private:
  std::vector<ConditionPtr> list_;
};

class Not final : public Condition {
 public:
  explicit Not(ConditionPtr inner) : inner_(std::move(inner)) {}
  bool Check(const ValuesMap& values) const override { return !inner_->Check(values); }
  // "!" and the inner text.
  std::string String() const override;

 private:
  ConditionPtr inner_;
};

ConditionPtr NewOrCondition(std::vector<ConditionPtr> list);
ConditionPtr NewAndCondition(std::vector<ConditionPtr> list);
// An absent inner condition: "empty not conditions are not allowed".
Result<ConditionPtr> NewNotCondition(ConditionPtr inner);

}  // namespace qx::conditions
