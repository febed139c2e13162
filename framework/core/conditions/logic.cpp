#include "framework/core/conditions/logic.h"

#include "framework/core/errors/errors.h"

namespace qx::conditions {

namespace {

std::string Join(const std::vector<ConditionPtr>& list, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += sep;
    out += list[i]->String();
  }
  return out;
}

}  // namespace

bool Or::Check(const ValuesMap& values) const {
  for (const ConditionPtr& c : list_) {
    if (c->Check(values)) return true;
  }
  return false;
}

std::string Or::String() const { return Join(list_, " or "); }

bool And::Check(const ValuesMap& values) const {
  for (const ConditionPtr& c : list_) {
    if (!c->Check(values)) return false;
  }
  return true;
}

std::string And::String() const { return Join(list_, " and "); }

std::string Not::String() const {
  std::string out = "!";
  out += inner_->String();
  return out;
}

ConditionPtr NewOrCondition(std::vector<ConditionPtr> list) {
  return std::make_shared<Or>(std::move(list));
}

ConditionPtr NewAndCondition(std::vector<ConditionPtr> list) {
  return std::make_shared<And>(std::move(list));
}

Result<ConditionPtr> NewNotCondition(ConditionPtr inner) {
  if (!inner) return errors::New("empty not conditions are not allowed");
  return ConditionPtr(std::make_shared<Not>(std::move(inner)));
}

}  // namespace qx::conditions
