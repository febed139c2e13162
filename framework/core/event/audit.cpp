#include "framework/core/event/audit.h"

#include <mutex>

namespace qx::event {

value::Value AuditMetadata::ToValue() const {
  value::Map m;
  auto text = [&m](const char* key, const std::string& s) {
    if (!s.empty()) m.Put(key, s);
  };
  text("category", Category);
  text("group", Group);
  text("action", Action);
  text("outcome", Outcome);
  text("user_id", UserID);
  if (!Labels.empty()) m.Put("labels", Labels.ToValue());
  return m;
}

value::Value Audit::ToValue() const {
  value::Map m;
  Base.AppendTo(m);
  m.Put("timestamp", Timestamp.String());
  m.Put("metadata", Metadata.ToValue());
  if (!Fields.empty()) m.Put("payload", Fields.ToValue());
  return m;
}

void InitPackage() {
  static std::once_flag once;
  std::call_once(once, [] { orm::MustRegisterSchemaWithIndexName<Audit>(kAuditIndexName); });
}

}  // namespace qx::event
