#include "framework/modules/configs/common/config_file.h"

#include "framework/modules/configs/common/json_fields.h"
#include "platform/json/json.h"

namespace qx::configs::common {

using detail::ObjectReader;
using detail::ObjectWriter;

void ConfigFile::AppendJSON(std::string& out) const {
  ObjectWriter w(out);
  w.TextOmitEmpty("name", name);
  w.TextOmitEmpty("location", location);
  w.TextOmitEmpty("content", content);
  w.IntOmitZero("updated", updated);
  w.IntOmitZero("version", version);
  w.IntOmitZero("size", size);
  w.BoolOmitFalse("readonly", readonly);
  w.Bool("managed", managed);
  w.TextOmitEmpty("hash", hash);
}

std::string ConfigFile::ToJSON() const {
  std::string out;
  AppendJSON(out);
  return out;
}

Result<ConfigFile> ConfigFile::FromValue(const value::Value& v) {
  ConfigFile f;
  ObjectReader r(v, "config file");
  r.Text("name", &f.name);
  r.Text("location", &f.location);
  r.Text("content", &f.content);
  r.Int("updated", &f.updated);
  r.Int("version", &f.version);
  r.Int("size", &f.size);
  r.Bool("readonly", &f.readonly);
  r.Bool("managed", &f.managed);
  r.Text("hash", &f.hash);
  if (r.error()) return r.error();
  return f;
}

Result<ConfigFile> ConfigFile::FromJSON(std::string_view text) {
  return detail::FromJSONText<ConfigFile>(text);
}

void AppendConfigFileMap(std::string& out, const ConfigFileMap& m) {
  detail::AppendSortedMap(out, m, [](std::string& o, const ConfigFile& f) { f.AppendJSON(o); });
}

Result<ConfigFileMap> ConfigFileMapFromValue(const value::Value& v, std::string_view key) {
  ConfigFileMap m;
  ObjectReader r(v, "config files");
  const value::Value* obj = r.Object(key);
  if (r.error()) return r.error();
  if (!obj) return m;
  for (const value::MapEntry& e : obj->Entries()) {
    QX_ASSIGN_OR_RETURN(ConfigFile f, ConfigFile::FromValue(e.value));
    m.emplace(e.key, std::move(f));
  }
  return m;
}

void ConfigList::AppendJSON(std::string& out) const {
  ObjectWriter w(out);
  main.AppendJSON(w.Member("main"));
  if (!configs.empty()) AppendConfigFileMap(w.Member("configs"), configs);
}

std::string ConfigList::ToJSON() const {
  std::string out;
  AppendJSON(out);
  return out;
}

Result<ConfigList> ConfigList::FromValue(const value::Value& v) {
  ConfigList l;
  ObjectReader r(v, "config list");
  const value::Value* main = r.Object("main");
  if (r.error()) return r.error();
  if (main) {
    QX_ASSIGN_OR_RETURN(l.main, ConfigFile::FromValue(*main));
  }
  QX_ASSIGN_OR_RETURN(l.configs, ConfigFileMapFromValue(v, "configs"));
  return l;
}

Result<ConfigList> ConfigList::FromJSON(std::string_view text) {
  return detail::FromJSONText<ConfigList>(text);
}

std::string ConfigUpdateRequest::ToJSON() const {
  std::string out;
  ObjectWriter w(out);
  detail::AppendSortedMap(w.Member("configs"), configs,
                          [](std::string& o, const std::string& s) { json::AppendString(o, s); });
  w.Close();
  return out;
}

Result<ConfigUpdateRequest> ConfigUpdateRequest::FromJSON(std::string_view text) {
  return detail::FromJSONText<ConfigUpdateRequest>(text);
}

Result<ConfigUpdateRequest> ConfigUpdateRequest::FromValue(const value::Value& doc) {
  ConfigUpdateRequest req;
  ObjectReader r(doc, "config update request");
  r.TextMap("configs", &req.configs);
  if (r.error()) return r.error();
  return req;
}

std::string ConfigDeleteRequest::ToJSON() const {
  std::string out;
  ObjectWriter w(out);
  detail::AppendList(w.Member("configs"), configs,
                     [](std::string& o, const std::string& s) { json::AppendString(o, s); });
  w.Close();
  return out;
}

Result<ConfigDeleteRequest> ConfigDeleteRequest::FromJSON(std::string_view text) {
  return detail::FromJSONText<ConfigDeleteRequest>(text);
}

Result<ConfigDeleteRequest> ConfigDeleteRequest::FromValue(const value::Value& doc) {
  ConfigDeleteRequest req;
  ObjectReader r(doc, "config delete request");
  r.TextList("configs", &req.configs);
  if (r.error()) return r.error();
  return req;
}

}  // namespace qx::configs::common
