#include "framework/core/queue/types.h"

#include "platform/format/format.h"

namespace qx::queue {

namespace {

std::string Text(const value::Value& m, std::string_view key) {
  const value::Value* v = m.Find(key);
  return v && v->is_string() ? std::string(v->AsString()) : std::string();
}

}  // namespace

value::Value QueueConfig::ToValue() const {
  return value::Map{{"id", ID}, {"name", Name}, {"source", Source}, {"type", Type}};
}

Result<QueueConfig> QueueConfig::FromValue(const value::Value& v) {
  if (!v.is_map()) return format::Errorf("invalid queue config: %T", v);
  return QueueConfig{Text(v, "id"), Text(v, "name"), Text(v, "source"), Text(v, "type")};
}

value::Value ConsumerConfig::ToValue() const {
  return value::Map{{"id", ID}, {"group", Group}, {"name", Name}, {"source", Source}};
}

Result<ConsumerConfig> ConsumerConfig::FromValue(const value::Value& v) {
  if (!v.is_map()) return format::Errorf("invalid consumer config: %T", v);
  return ConsumerConfig{Text(v, "id"), Text(v, "group"), Text(v, "name"), Text(v, "source")};
}

std::string Offset::String() const { return format::Sprintf("%d,%d", Segment, Position); }

value::Value Offset::ToValue() const {
  return value::Map{{"segment", Segment}, {"position", Position}, {"version", Version}};
}

}  // namespace qx::queue
