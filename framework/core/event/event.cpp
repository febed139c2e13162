#include "framework/core/event/event.h"

#include <chrono>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"

namespace qx::event {

namespace {

constexpr std::string_view kTimestampKey = "@timestamp";
constexpr std::string_view kMetadataKey = "@metadata";

// Whether the key addresses the private metadata; `sub` gets the sub-key (maybe empty).
bool MetadataKey(std::string_view key, std::string_view* sub) {
  if (!key.starts_with(kMetadataKey)) return false;
  std::string_view rest = key.substr(kMetadataKey.size());
  if (rest.empty()) {
    *sub = rest;
    return true;
  }
  if (rest.front() != '.') return false;
  *sub = rest.substr(1);
  return true;
}

}  // namespace

value::Value EventMetadata::ToValue() const {
  value::Map m;
  if (!Labels.empty()) m.Put("labels", Labels.ToValue());
  auto text = [&m](const char* key, const std::string& s) {
    if (!s.empty()) m.Put(key, s);
  };
  text("category", Category);
  text("name", Name);
  text("version", Version);
  text("datatype", Datatype);
  return m;
}

Result<value::Value> Event::GetValue(std::string_view key) const {
  if (key == kTimestampKey) return value::Value(Timestamp.String());
  std::string_view sub;
  if (MetadataKey(key, &sub)) {
    if (sub.empty() || !Meta) return Meta ? Meta->ToValue() : value::Value::NewMap();
    return Meta->GetValue(sub);
  }
  if (!Fields) return util::MapStr().GetValue(key);
  return Fields->GetValue(key);
}

Result<value::Value> Event::PutValue(std::string_view key, value::Value v) {
  if (key == kTimestampKey) return errors::New("no timestamp found");
  std::string_view sub;
  if (MetadataKey(key, &sub)) {
    if (sub.empty()) {
      if (!v.is_map()) return errors::New("no data found");
      Meta = util::MapStr(v.AsMap());
      return value::Value();
    }
    if (!Meta) Meta.emplace();
    return Meta->Put(sub, std::move(v));
  }
  if (!Fields) Fields.emplace();
  return Fields->Put(key, std::move(v));
}

Result<value::Value> Event::PutValue(std::string_view key, util::Time t) {
  if (key == kTimestampKey) {
    Timestamp = t;
    return value::Value();
  }
  std::string_view sub;
  if (MetadataKey(key, &sub) && sub.empty()) return errors::New("no data found");
  return PutValue(key, value::Value(t.String()));
}

Error Event::Delete(std::string_view key) {
  std::string_view sub;
  if (MetadataKey(key, &sub)) {
    if (sub.empty()) {
      Meta.reset();
      return Error();
    }
    if (!Meta) return Error();
    return Meta->Delete(sub);
  }
  if (!Fields) return util::MapStr().Delete(key);
  return Fields->Delete(key);
}

void Event::SetID(std::string_view id) {
  if (!Meta) Meta.emplace();
  Meta->map().Put("_id", id);
}

void Event::SetErrorWithOption(const util::MapStr& error, bool on) {
  if (!on) return;
  if (!Fields) Fields.emplace();
  Fields->map().Put("error", error.ToValue());
}

std::string Event::String() const {
  int64_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(Timestamp.time_since_epoch()).count();
  return format::Sprintf("%v %v %v", secs, Metadata.Category, Metadata.Name);
}

value::Value Event::ToValue() const {
  return value::Map{{"agent", Agent ? Agent->ToValue() : value::Value()},
                    {"timestamp", Timestamp.String()},
                    {"metadata", Metadata.ToValue()},
                    {"payload", Fields ? Fields->ToValue() : value::Value()}};
}

}  // namespace qx::event
