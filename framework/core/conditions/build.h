// Building condition trees from condition Configs.
#pragma once

#include <vector>

#include "framework/core/conditions/compare.h"
#include "framework/core/conditions/condition.h"
#include "framework/core/conditions/config.h"
#include "framework/core/conditions/lag.h"
#include "framework/core/conditions/logic.h"
#include "framework/core/conditions/network.h"
#include "framework/core/conditions/text.h"
#include "platform/base/result.h"

namespace qx::conditions {

// Builds the first kind that is set, in this order, ignoring every other key of the Config:
// equals, length, in, contains, prefix, suffix, regexp, range, exists, queue_has_lag,
// consumer_has_lag, cluster_available, network, or, and, not. A kind is set when its key is
// present (an empty map included), except network, or and and, which need at least one
// entry. Errors: "missing condition config" for nullptr, "missing or invalid condition" when
// no kind is set, and the kinds' own build errors (an inner error of not, or and and is
// returned unchanged).
Result<ConditionPtr> NewCondition(const Config* config);
// Builds each Config in order; the first error ends it.
Result<std::vector<ConditionPtr>> NewConditionList(const std::vector<Config>& configs);

}  // namespace qx::conditions
