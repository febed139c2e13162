// The audit record, registered as a stored-record schema under "audit-logs".
#pragma once

#include <string>

#include "framework/core/orm/orm.h"
#include "framework/core/util/mapstr.h"
#include "framework/core/util/time.h"
#include "platform/value/value.h"

namespace qx::event {

inline constexpr const char* kAuditIndexName = "audit-logs";

// JSON keys: category, group, action, outcome, user_id, labels; each left out when empty.
struct AuditMetadata {
  std::string Category;
  std::string Group;
  std::string Action;
  std::string Outcome;
  std::string UserID;
  util::MapStr Labels;
  value::Value ToValue() const;
};

// The base's keys, then "timestamp" and "metadata" (always) and "payload" (when not empty).
struct Audit {
  orm::ORMObjectBase Base;
  util::Time Timestamp;
  AuditMetadata Metadata;
  util::MapStr Fields;
  value::Value ToValue() const;
};

}  // namespace qx::event
