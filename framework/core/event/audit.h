// The audit record, registered as a stored-record schema under "audit-logs" by the package's
// start-up (InitPackage).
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

// The package's start-up: registers the audit record's schema under kAuditIndexName. Later calls
// do nothing. The program calls it explicitly: a registration made by a static initializer
// would be dropped with its object file by the linker, as nothing else refers to it.
void InitPackage();

}  // namespace qx::event
