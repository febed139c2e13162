#include "framework/modules/configs/common/sync.h"

#include "framework/core/util/strings.h"
#include "framework/modules/configs/common/json_fields.h"
#include "platform/json/json.h"

namespace qx::configs::common {

using detail::ObjectReader;
using detail::ObjectWriter;

void RuntimeReport::AppendJSON(std::string& out) const {
  ObjectWriter w(out);
  if (!pipelines.empty()) {
    detail::AppendSortedMap(w.Member("pipelines"), pipelines,
                            [](std::string& o, const PipelineRuntimeState& s) {
                              ObjectWriter p(o);
                              p.Text("state", s.state);
                              p.TextOmitEmpty("config_source", s.config_source);
                              p.IntOmitZero("config_version", s.config_version);
                              p.TextOmitEmpty("config_digest", s.config_digest);
                              p.TextOmitEmpty("reason", s.reason);
                            });
  }
  w.BoolOmitFalse("cordoned", cordoned);
  if (!stage_stats.empty()) {
    detail::AppendList(w.Member("stage_stats"), stage_stats,
                       [](std::string& o, const StageStat& s) {
                         ObjectWriter e(o);
                         e.Text("pipeline", s.pipeline);
                         e.Text("instance_id", s.instance_id);
                         e.Text("stage", s.stage);
                         e.Text("carrier", s.carrier);
                         e.Int("count", s.count);
                         e.Int("errors", s.errors);
                         e.Int("avg_latency_ns", s.avg_latency_ns);
                       });
  }
}

std::string ConfigSyncRequest::ToJSON() const {
  std::string configs_text;
  configs.AppendJSON(configs_text);
  std::string out;
  ObjectWriter w(out);
  w.Bool("force_sync", force_sync);
  w.Text("hash", util::MD5digest(configs_text));
  detail::AppendInstance(w.Member("client"), client);
  w.Member("configs") += configs_text;
  if (runtime) runtime->AppendJSON(w.Member("runtime"));
  w.Close();
  return out;
}

Result<ConfigSyncResponse> ConfigSyncResponse::FromJSON(std::string_view text) {
  return detail::FromJSONText<ConfigSyncResponse>(text);
}

Result<ConfigSyncResponse> ConfigSyncResponse::FromValue(const value::Value& doc) {
  ConfigSyncResponse res;
  ObjectReader r(doc, "config sync response");
  r.Bool("changed", &res.changed);
  const value::Value* configs = r.Object("configs");
  const value::Value* secrets = r.Object("secrets");
  if (r.error()) return r.error();
  if (configs) {
    QX_ASSIGN_OR_RETURN(res.configs.created, ConfigFileMapFromValue(*configs, "created"));
    QX_ASSIGN_OR_RETURN(res.configs.updated, ConfigFileMapFromValue(*configs, "updated"));
    QX_ASSIGN_OR_RETURN(res.configs.deleted, ConfigFileMapFromValue(*configs, "deleted"));
  }
  if (secrets) {
    Secrets s;
    ObjectReader sr(*secrets, "secrets");
    const value::Value* keystore = sr.Object("keystore");
    if (sr.error()) return sr.error();
    if (keystore) {
      for (const value::MapEntry& e : keystore->Entries()) {
        KeystoreValue kv;
        ObjectReader er(e.value, "keystore value");
        er.Text("type", &kv.type);
        er.Text("value", &kv.value);
        if (er.error()) return er.error();
        s.keystore.emplace(e.key, std::move(kv));
      }
    }
    res.secrets = std::move(s);
  }
  return res;
}

std::string ConfigSyncResponse::ToJSON() const {
  std::string out;
  ObjectWriter w(out);
  w.Bool("changed", changed);
  {
    ObjectWriter c(w.Member("configs"));
    if (!configs.created.empty()) AppendConfigFileMap(c.Member("created"), configs.created);
    if (!configs.updated.empty()) AppendConfigFileMap(c.Member("updated"), configs.updated);
    if (!configs.deleted.empty()) AppendConfigFileMap(c.Member("deleted"), configs.deleted);
  }
  if (secrets) {
    ObjectWriter s(w.Member("secrets"));
    detail::AppendSortedMap(s.Member("keystore"), secrets->keystore,
                            [](std::string& o, const KeystoreValue& v) {
                              ObjectWriter e(o);
                              e.Text("type", v.type);
                              e.Text("value", v.value);
                            });
  }
  w.Close();
  return out;
}

}  // namespace qx::configs::common
