#include "framework/core/conditions/build.h"

#include "framework/core/errors/errors.h"

namespace qx::conditions {

Result<ConditionPtr> NewCondition(const Config* c) {
  if (c == nullptr) return errors::New("missing condition config");
  if (c->Equals) return NewEqualsCondition(*c->Equals);
  if (c->LengthEquals) return NewArrayLengthEqualsCondition(*c->LengthEquals);
  if (c->IN) return NewInArrayCondition(*c->IN);
  if (c->Contains) return NewMatcherCondition("contains", *c->Contains, CompileText);
  if (c->Prefix) return NewPrefixCondition(*c->Prefix);
  if (c->Suffix) return NewSuffixCondition(*c->Suffix);
  if (c->Regexp) return NewMatcherCondition("regexp", *c->Regexp, CompileRegexp);
  if (c->Range) return NewRangeCondition(*c->Range);
  if (c->Exists) return NewExistsCondition(*c->Exists);
  if (c->QueueHasLag) return NewQueueHasLagCondition(*c->QueueHasLag);
  if (c->ConsumerHasLag) return NewConsumerHasLagCondition(*c->ConsumerHasLag);
  if (c->ClusterAvailable) return NewClusterAvailableCondition(*c->ClusterAvailable);
  if (c->Network && !c->Network->empty()) return NewNetworkCondition(*c->Network);
  if (c->OR && !c->OR->empty()) {
    QX_ASSIGN_OR_RETURN(std::vector<ConditionPtr> list, NewConditionList(*c->OR));
    return NewOrCondition(std::move(list));
  }
  if (c->AND && !c->AND->empty()) {
    QX_ASSIGN_OR_RETURN(std::vector<ConditionPtr> list, NewConditionList(*c->AND));
    return NewAndCondition(std::move(list));
  }
  if (c->NOT) {
    QX_ASSIGN_OR_RETURN(ConditionPtr inner, NewCondition(&*c->NOT));
    return NewNotCondition(std::move(inner));
  }
  return errors::New("missing or invalid condition");
}

Result<std::vector<ConditionPtr>> NewConditionList(const std::vector<Config>& configs) {
  std::vector<ConditionPtr> out;
  out.reserve(configs.size());
  for (const Config& c : configs) {
    QX_ASSIGN_OR_RETURN(ConditionPtr built, NewCondition(&c));
    out.push_back(std::move(built));
  }
  return out;
}

}  // namespace qx::conditions
