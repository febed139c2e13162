// The synchronisation exchange with the configuration manager: the request a node sends to
// POST "/configs/_sync" and the answer it applies.
//
//   ConfigSyncRequest req{.client = model::GetInstanceInfo(env), .configs = list};
//   std::string body = req.ToJSON();
//   QX_ASSIGN_OR_RETURN(ConfigSyncResponse res, ConfigSyncResponse::FromJSON(result.Body));
//
// JSON forms and reading rules as in config_file.h: members in declared order, maps in
// ascending key order, empty members left out where marked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/model/instance.h"
#include "framework/modules/configs/common/config_file.h"
#include "platform/base/result.h"

namespace qx::configs::common {

struct PipelineRuntimeState {
  std::string state;           // always written
  std::string config_source;   // omitted when empty
  int64_t config_version = 0;  // omitted when 0
  std::string config_digest;   // omitted when empty
  std::string reason;          // omitted when empty
};

struct StageStat {
  std::string pipeline;
  std::string instance_id;
  std::string stage;
  std::string carrier;
  int64_t count = 0;
  int64_t errors = 0;
  int64_t avg_latency_ns = 0;
};

// What runs on this node; every member omitted when empty.
struct RuntimeReport {
  std::map<std::string, PipelineRuntimeState> pipelines;
  bool cordoned = false;
  std::vector<StageStat> stage_stats;

  void AppendJSON(std::string& out) const;
};

struct ConfigSyncRequest {
  bool force_sync = false;
  model::Instance client;
  ConfigList configs;
  std::optional<RuntimeReport> runtime;  // omitted when absent

  // {"force_sync":..,"hash":..,"client":..,"configs":..[,"runtime":..]} where "hash" is the
  // lower-case hexadecimal MD5 of the compact "configs" text exactly as it is sent.
  std::string ToJSON() const;
};

struct KeystoreValue {
  std::string type;  // only "plaintext" is applied
  std::string value;
};

struct Secrets {
  std::map<std::string, KeystoreValue> keystore;
};

struct ConfigChanges {
  ConfigFileMap created;
  ConfigFileMap updated;
  ConfigFileMap deleted;
};

struct ConfigSyncResponse {
  bool changed = false;
  ConfigChanges configs;
  std::optional<Secrets> secrets;

  // Empty or blank text gives the empty answer.
  static Result<ConfigSyncResponse> FromJSON(std::string_view text);
  static Result<ConfigSyncResponse> FromValue(const value::Value& v);
  // The wire form (what a manager sends): {"changed":..,"configs":{..}[,"secrets":{..}]}.
  std::string ToJSON() const;
};

}  // namespace qx::configs::common
