#include "framework/core/otel/envelope.h"

#include <utility>
#include <vector>

#include "framework/core/errors/errors.h"
#include "platform/json/json.h"
#include "platform/runtime/time.h"

namespace qx::otel {

namespace {

constexpr std::string_view kResource = "resource";

Error WrongKind(std::string_view key, const value::Value& v, std::string_view want) {
  return errors::Errorf("envelope: %s holds %T, want %s", key, v, want);
}

// A list of texts under `key` into *out; null leaves it empty.
Error ReadTexts(const value::Value& v, std::string_view key, std::vector<std::string>* out) {
  if (v.is_null()) return Error();
  if (!v.is_list()) return WrongKind(key, v, "a list of texts");
  for (const value::Value& e : v.Items()) {
    if (!e.is_string()) return WrongKind(key, e, "a text");
    out->emplace_back(e.AsString());
  }
  return Error();
}

Result<std::shared_ptr<const event::AgentMeta>> ReadAgent(const value::Value& v) {
  if (v.is_null()) return std::shared_ptr<const event::AgentMeta>();
  if (!v.is_map()) return WrongKind("agent", v, "an object");
  auto agent = std::make_shared<event::AgentMeta>();
  const std::pair<std::string_view, std::string*> texts[] = {
      {"id", &agent->AgentID},
      {"host_id", &agent->HostID},
      {"hostname", &agent->Hostname},
      {"major_ip", &agent->MajorIP},
  };
  for (const auto& [key, field] : texts) {
    const value::Value* e = v.Find(key);
    if (!e || e->is_null()) continue;
    if (!e->is_string()) return WrongKind(key, *e, "a text");
    *field = std::string(e->AsString());
  }
  if (const value::Value* e = v.Find("ips")) {
    QX_RETURN_IF_ERROR(ReadTexts(*e, "ips", &agent->IP));
  }
  if (const value::Value* e = v.Find("tags")) {
    QX_RETURN_IF_ERROR(ReadTexts(*e, "tags", &agent->Tags));
  }
  if (const value::Value* e = v.Find("labels"); e && !e->is_null()) {
    if (!e->is_map()) return WrongKind("labels", *e, "an object");
    for (const value::MapEntry& l : e->Entries()) {
      if (!l.value.is_string()) return WrongKind(l.key, l.value, "a text");
      agent->Labels[l.key] = std::string(l.value.AsString());
    }
  }
  return std::shared_ptr<const event::AgentMeta>(std::move(agent));
}

// An object under `key`; null gives an empty document.
Result<util::MapStr> ReadObject(const value::Value& v, std::string_view key) {
  if (v.is_null()) return util::MapStr();
  if (!v.is_map()) return WrongKind(key, v, "an object");
  return util::MapStr(v.AsMap());
}

}  // namespace

value::Value Envelope::ToValue() const {
  value::Map m;
  if (Agent) m.Put("agent", Agent->ToValue());
  if (!Meta.empty()) m.Put("metadata", Meta.ToValue());
  if (!Fields.empty()) m.Put("payload", Fields.ToValue());
  if (!Timestamp.empty()) m.Put("timestamp", Timestamp);
  return m;
}

Result<Envelope> Envelope::FromValue(const value::Value& v) {
  Envelope env;
  if (v.is_null()) return env;
  if (!v.is_map()) return WrongKind("the envelope", v, "an object");
  if (const value::Value* e = v.Find("agent")) {
    QX_ASSIGN_OR_RETURN(env.Agent, ReadAgent(*e));
  }
  if (const value::Value* e = v.Find("metadata")) {
    QX_ASSIGN_OR_RETURN(env.Meta, ReadObject(*e, "metadata"));
  }
  if (const value::Value* e = v.Find("payload")) {
    QX_ASSIGN_OR_RETURN(env.Fields, ReadObject(*e, "payload"));
  }
  if (const value::Value* e = v.Find("timestamp"); e && !e->is_null()) {
    if (!e->is_string()) return WrongKind("timestamp", *e, "a text");
    env.Timestamp = std::string(e->AsString());
  }
  return env;
}

Result<event::Event> DecodeEnvelope(std::string_view bytes) {
  QX_ASSIGN_OR_RETURN(value::Value doc, json::Read(bytes, {.exact_integers = true}));
  QX_ASSIGN_OR_RETURN(Envelope env, Envelope::FromValue(doc));
  if (!env.Agent && env.Meta.empty() && env.Fields.empty() && env.Timestamp.empty() &&
      doc.is_map() && doc.Size() > 0) {
    // Not an envelope: the whole object is the payload.
    env.Fields = util::MapStr(doc.AsMap());
  }

  event::Event ev;
  ev.Agent = env.Agent;
  ev.Fields = env.Fields;
  ev.Meta = util::MapStr();
  if (!env.Meta.empty()) {
    if (env.Meta.map().Contains(kResource)) {
      ev.Meta = env.Meta.Clone();
    } else {
      ev.Meta->map().Put(kResource, env.Meta.Clone().ToValue());
    }
  }
  if (!env.Timestamp.empty()) {
    // A time stamp that does not parse is dropped; the event then gets the current time.
    if (Result<util::Time> t = util::Time::Parse(env.Timestamp)) ev.Timestamp = *t;
  }
  if (ev.Timestamp.IsZero()) ev.Timestamp = util::Time(runtime::WallNow());
  return ev;
}

Result<std::string> EncodeEnvelope(const event::Event& event) {
  Envelope env;
  env.Agent = event.Agent;
  if (event.Fields && !event.Fields->empty()) env.Fields = *event.Fields;
  if (event.Meta && !event.Meta->empty()) {
    const value::Map& meta = event.Meta->map();
    const value::Value* resource = meta.size() == 1 ? meta.Find(kResource) : nullptr;
    if (resource && resource->is_map()) {
      env.Meta = util::MapStr(resource->AsMap());
    } else {
      env.Meta = event.Meta->Clone();
    }
  }
  if (!event.Timestamp.IsZero()) env.Timestamp = event.Timestamp.String();
  return json::Write(env.ToValue());
}

}  // namespace qx::otel
