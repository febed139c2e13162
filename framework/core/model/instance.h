// The description of a node that the managed-configuration client sends to the configuration
// manager, its credentials records, and the lookups that fill it.
//
//   model::Instance self = model::GetInstanceInfo(*env);
//   Result<value::Value> v = peer.GetVersion();        // GET <endpoint>/_info
//
// Secrets: ToValue is the wire form (the access token and the display part of a basic
// password are sent, as the manager's protocol has them); DumpString is the form for logs and
// diagnostics, in which the access token and any password read "******". Nothing here logs a
// record.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/env/env.h"
#include "framework/core/host/host.h"
#include "framework/core/orm/orm.h"
#include "framework/core/util/net/interfaces.h"
#include "framework/lib/conftree/secret_string.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::model {

// JSON keys: username, password (the display part); each left out when empty.
struct BasicAuth {
  std::string Username;
  conftree::SecretString Password;
  value::Value ToValue() const;
};

// JSON key: value (left out when empty).
struct Token {
  std::string Value;
  value::Value ToValue() const;
};

struct OSInfo {
  std::string Name;
  std::string Architecture;
  std::string Version;
};

struct HardwareInfo {
  value::Value Memory;
  value::Value Processor;
  value::Value Disk;
};

struct HostInfo {
  std::string Name;
  OSInfo OS;  // "os", always written
  std::optional<HardwareInfo> Hardware;
};

struct NetworkInfo {
  std::vector<std::string> IP;
  std::string MajorIP;
};

struct ServiceInfo {
  std::string Name;
  std::string Endpoint;
};

struct Instance {
  orm::ORMObjectBase Base;  // Base.ID is the node id
  std::string Name;
  env::Application Application;  // always written
  std::optional<BasicAuth> BasicAuth_;
  std::map<std::string, std::string> Labels;
  std::vector<std::string> Tags;
  std::vector<std::string> Groups;
  std::string Alias;
  std::string Description;
  std::string Endpoint;
  std::optional<HostInfo> Host;
  std::optional<Token> AccessToken;
  NetworkInfo Network;  // always written
  std::vector<ServiceInfo> Services;
  std::string Status;
  std::string RuntimePipelines;
  bool Cordoned = false;

  const std::string& GetEndpoint() const { return Endpoint; }
  // GET "<Endpoint>/_info" within 3 s: the answer's "version" object. A status outside 2xx
  // or an answer without a "version" object: "unknow agent version"; transport and JSON
  // errors as they come.
  Result<value::Value> GetVersion() const;

  // The wire form (see the header comment).
  value::Value ToValue() const;
  // The wire form with the access token and passwords masked, as compact JSON.
  std::string DumpString() const;
};

// Where GetInstanceInfo reads the host from (tests give their own).
struct HostSources {
  util::InterfaceSource interfaces = util::SystemInterfaces;
  std::function<Result<host::OSInfo>()> os = host::GetOSInfo;
};

// A new Instance for this process from its Env and the host facts. Never fails: unreadable
// facts leave their fields empty. Labels and tags are copies of the node configuration's.
Instance GetInstanceInfo(const env::Env& env, const HostSources& sources = HostSources());

}  // namespace qx::model
