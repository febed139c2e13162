// The condition language: a tree of conditions built from a condition Config (config.h,
// build.h) and checked against any ValuesMap (a MapStr, a Parameters bag, ...).
//
//   QX_ASSIGN_OR_RETURN(ConditionPtr cond, NewCondition(&cfg));
//   bool ok = cond->Check(response_doc);
//
// A built condition is immutable: Check changes nothing, so one tree may be checked from any
// number of threads at once while the ValuesMap is not written meanwhile. Check never fails:
// a missing value or one of the wrong kind makes it false. While the global debug switch
// (log::DebugSwitch) is on, a failing check logs a warning that names the path and why.
#pragma once

#include <memory>
#include <string>

#include "framework/core/util/values_map.h"

namespace qx::conditions {

using ValuesMap = util::ValuesMap;

class Condition {
 public:
  virtual ~Condition() = default;
  virtual bool Check(const ValuesMap& values) const = 0;
  // The condition's text form.
  virtual std::string String() const = 0;
};

using ConditionPtr = std::shared_ptr<const Condition>;

}  // namespace qx::conditions
