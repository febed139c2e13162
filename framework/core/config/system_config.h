// The system sections of the main configuration file, as records with their built-in defaults.
//
//   config::SystemConfig sys;                         // every built-in default
//   if (qx::Error err = tree.Unpack(&sys)) ...       // what the file names replaces a default
//   std::string data_dir = sys.path.data;             // "data" unless the file says otherwise
//
// Every record here has a field table (`ConfigFields`, keys as written in the file); a key the
// file leaves out keeps the record's initialiser, a key that matches no field is ignored. The
// member initialisers are the built-in defaults; nothing else holds a default.
//
// Secrets (passwords, tokens, keys) that the dumps of config/mask.h print are masked by key
// name, so records may hold them as plain text; the manager credentials are SecretString.
//
// Concurrency: records are plain values. The process's current SystemConfig is replaced whole
// by a load (env/env.h), never changed in place.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/util/net/interfaces.h"
#include "framework/lib/conftree/secret_string.h"
#include "framework/lib/conftree/unpack.h"
#include "platform/base/result.h"

namespace qx::config {

using conftree::ConfigPtr;
using conftree::FieldTable;
using conftree::SecretString;

// --- network, TLS, websockets ---

// An address to bind and publish. `effective_binding` is not read from the file: whoever binds
// the listener records what it really bound (a port of 0, a skipped occupied port).
struct NetworkConfig {
  std::string host;
  int64_t port = 0;
  std::string binding;
  std::string publish;
  bool skip_occupied_port = false;
  std::optional<bool> reuse_port;
  std::string effective_binding;  // run-time state, not configurable

  // `binding` as written; else "host:port" when both are set; else
  // "invalid network config, %v" (the record's text form).
  Result<std::string> GetBindingAddr() const;
  // The effective binding's port; else `port` when above 0; else the second ":"-part of
  // `binding` ("error on get binding port" when `binding` is empty).
  Result<int64_t> GetBindingPort() const;
  // The effective binding when set, else GetBindingAddr.
  Result<std::string> GetEffectiveBinding() const;
  // The effective binding's last ":"-part when it is an integer, else GetBindingPort.
  Result<int64_t> GetEffectivePort() const;
  // The address others reach this listener at. With an effective binding, no `publish` and a
  // binding host that is empty, "0.0.0.0" or "::": that host replaced by the intranet address
  // and joined with the port (IPv6 in brackets). With no intranet address the effective
  // binding is returned as it is and a warning is logged (":port" would name no host).
  // Otherwise GetPublishAddr.
  Result<std::string> GetEffectiveAddr(
      const util::InterfaceSource& source = util::SystemInterfaces) const;
  // util::GetSafetyInternalAddress of `publish` when set, else of GetBindingAddr.
  Result<std::string> GetPublishAddr(
      const util::InterfaceSource& source = util::SystemInterfaces) const;
  bool ReusePortEnabled() const { return reuse_port.value_or(false); }
  // Records the bound address; an empty text is ignored.
  void SetEffectiveBinding(std::string_view binding);

  static const FieldTable<NetworkConfig>& ConfigFields();
};

struct CloudDNSConfig {
  std::string secret_id;
  std::string secret_key;
  static const FieldTable<CloudDNSConfig>& ConfigFields();
};

struct AutoIssueProviderConfig {
  CloudDNSConfig cloud_dns;
  static const FieldTable<AutoIssueProviderConfig>& ConfigFields();
};

struct AutoIssueConfig {
  bool enabled = false;
  std::string email;
  std::string path;
  bool include_default_domain = false;
  bool skip_invalid_domain = false;
  std::vector<std::string> domains;
  AutoIssueProviderConfig provider;
  static const FieldTable<AutoIssueConfig>& ConfigFields();
};

struct TLSConfig {
  bool enabled = false;
  std::string cert_file;
  std::string cert_password;
  std::string key_file;
  std::string ca_file;
  bool skip_insecure_verify = false;
  std::string default_domain;
  bool skip_domain_verify = false;
  AutoIssueConfig auto_issue;
  int64_t client_session_cache_size = 0;
  bool bypass_malformed_cert = false;
  static const FieldTable<TLSConfig>& ConfigFields();
};

struct WebsocketConfig {
  bool enabled = false;
  bool echo_welcome_message_on_connect = false;
  bool echo_logging_config_on_connect = false;
  std::string base_path;
  std::vector<std::string> permitted_hosts;
  bool skip_host_verify = false;
  static const FieldTable<WebsocketConfig>& ConfigFields();
};

struct CorsConfig {
  std::vector<std::string> allowed_origins;
  static const FieldTable<CorsConfig>& ConfigFields();
};

// --- api ---

struct APISecurityConfig {
  bool enabled = false;
  std::string username;
  std::string password;
  static const FieldTable<APISecurityConfig>& ConfigFields();
};

struct APIConfig {
  bool enabled = true;
  TLSConfig tls;
  NetworkConfig network{.binding = "0.0.0.0:2900", .skip_occupied_port = true};
  APISecurityConfig security;
  CorsConfig cors;
  WebsocketConfig websocket{.enabled = true, .base_path = "/ws"};
  bool verbose_error_root_cause = false;
  std::string api_directory_path;
  bool disable_api_directory = false;
  std::string base_path;

  // "https" with TLS on, else "http".
  std::string GetSchema() const { return tls.enabled ? "https" : "http"; }
  // "<schema>://<network.GetEffectiveAddr>".
  Result<std::string> GetEndpoint(
      const util::InterfaceSource& source = util::SystemInterfaces) const;
  static const FieldTable<APIConfig>& ConfigFields();
};

// --- web ---

struct OAuthConfig {
  bool enabled = false;
  std::string name;
  std::string description;
  std::string icon;
  std::string provider;
  std::string client_id;
  std::string client_secret;
  std::vector<std::string> default_roles;
  std::map<std::string, std::vector<std::string>> role_mapping;
  std::string authorize_url;
  std::string token_url;
  std::string redirect_url;
  std::string profile_url;
  std::vector<std::string> scopes;
  std::vector<std::string> bootstrap_admin_users;
  std::string success_page;
  std::string failed_page;
  static const FieldTable<OAuthConfig>& ConfigFields();
};

struct OrderedSwitch {
  bool enabled = false;
  int64_t order = 0;
  static const FieldTable<OrderedSwitch>& ConfigFields();
};

struct AccessTokenAuthConfig {
  bool enabled = false;
  bool native = false;
  static const FieldTable<AccessTokenAuthConfig>& ConfigFields();
};

struct HTTPBasicAuthConfig {
  bool enabled = false;
  std::string endpoint;
  std::string secret_id;
  std::string secret_key;
  static const FieldTable<HTTPBasicAuthConfig>& ConfigFields();
};

struct StaticUser {
  std::string id;
  std::string name;
  std::string login;
  std::string password;
  std::vector<std::string> roles;
  static const FieldTable<StaticUser>& ConfigFields();
};

struct StaticAuthConfig {
  bool enabled = false;
  std::vector<StaticUser> users;
  static const FieldTable<StaticAuthConfig>& ConfigFields();
};

struct AuthenticationConfig {
  OrderedSwitch native;
  AccessTokenAuthConfig access_token;
  HTTPBasicAuthConfig http_basic;
  StaticAuthConfig static_;  // key "static"
  std::map<std::string, OAuthConfig> oauth;
  static const FieldTable<AuthenticationConfig>& ConfigFields();
};

struct StaticRole {
  std::string name;
  std::vector<std::string> permissions;
  static const FieldTable<StaticRole>& ConfigFields();
};

struct StaticAuthorizationConfig {
  bool enabled = false;
  std::vector<StaticRole> roles;
  std::map<std::string, std::vector<std::string>> role_mapping;
  static const FieldTable<StaticAuthorizationConfig>& ConfigFields();
};

struct AuthorizationConfig {
  OrderedSwitch native;
  StaticAuthorizationConfig static_;  // key "static"
  static const FieldTable<AuthorizationConfig>& ConfigFields();
};

struct WebSecurityConfig {
  bool enabled = true;
  bool managed = false;
  AuthenticationConfig authentication;
  AuthorizationConfig authorization;
  static const FieldTable<WebSecurityConfig>& ConfigFields();
};

struct UIConfig {
  std::string path = ".public";
  bool local = true;
  bool vfs = true;
  bool bypass_cors_check = false;
  static const FieldTable<UIConfig>& ConfigFields();
};

struct MCPConfig {
  bool enabled = false;
  std::string base_path;
  std::string name;
  std::string version;
  bool stateless = false;
  bool disable_streaming = false;
  static const FieldTable<MCPConfig>& ConfigFields();
};

struct GzipConfig {
  bool enabled = true;
  int64_t level = 9;
  static const FieldTable<GzipConfig>& ConfigFields();
};

struct S3Config {
  bool async = false;
  std::string server;
  std::string location;
  std::string bucket;
  static const FieldTable<S3Config>& ConfigFields();
};

struct CookieConfig {
  std::string store;
  std::string store_path;
  std::string auth_secret;
  std::string encrypt_secret;
  std::string domain;
  bool secure = false;
  int64_t max_age = 0;
  std::string path;
  static const FieldTable<CookieConfig>& ConfigFields();
};

struct WebAppConfig {
  bool enabled = false;
  TLSConfig tls;
  NetworkConfig network;
  CorsConfig cors;
  WebsocketConfig websocket{.enabled = true};
  WebSecurityConfig security;
  UIConfig ui;
  std::string base_path;
  std::string domain;
  std::string embedding_api;
  MCPConfig mcp;
  GzipConfig gzip;
  S3Config s3;
  CookieConfig cookie;

  std::string GetSchema() const { return tls.enabled ? "https" : "http"; }
  // "<schema>://<network.GetEffectiveAddr>".
  Result<std::string> GetEndpoint(
      const util::InterfaceSource& source = util::SystemInterfaces) const;
  static const FieldTable<WebAppConfig>& ConfigFields();
};

// --- cluster, node, paths ---

struct RPCConfig {
  TLSConfig tls;
  NetworkConfig network{.binding = "0.0.0.0:10000", .skip_occupied_port = true};
  static const FieldTable<RPCConfig>& ConfigFields();
};

struct ClusterConfig {
  bool enabled = false;
  std::string name;
  int64_t minimum_nodes = 1;
  std::vector<std::string> seeds;
  RPCConfig rpc;
  NetworkConfig broadcast{.binding = "224.3.2.2:9876"};
  int64_t discovery_timeout_ms = 10000;
  int64_t health_check_ms = 10000;

  // `seeds` without those equal to the RPC binding address, in order.
  std::vector<std::string> GetSeeds() const;
  static const FieldTable<ClusterConfig>& ConfigFields();
};

struct NodeConfig {
  std::string id;
  std::string name;
  std::string ip;
  std::string major_ip_pattern;
  std::map<std::string, std::string> labels;
  std::vector<std::string> tags;

  // "ip-name".
  std::string ToString() const { return ip + "-" + name; }
  static const FieldTable<NodeConfig>& ConfigFields();
};

struct PathConfig {
  std::string plugins = "plugin";
  std::string configs = "config";
  std::string data = "data";
  std::string logs = "log";
  static const FieldTable<PathConfig>& ConfigFields();
};

struct ORMConfig {
  bool enabled = true;
  static const FieldTable<ORMConfig>& ConfigFields();
};

// The `log` section. The last five fields are read under their own names (realtime,
// push_log_level, func_pattern, file_pattern, message_pattern).
// The `log` section. Members carry the JSON names; the push and filter settings are read from
// a file under their own keys: realtimepushenabled, pushloglevel, funcfilterpattern,
// filefilterpattern, messagefilterpattern.
struct LoggingConfig {
  bool disable_file_output = false;
  std::string level;
  std::string format;
  bool realtime = false;
  std::string push_log_level;
  std::string func_pattern;
  std::string file_pattern;
  std::string message_pattern;
  bool debug = false;
  static const FieldTable<LoggingConfig>& ConfigFields();
};

struct CPUResourceLimit {
  std::string affinity_list;
  int64_t max_percent_usage = 0;  // read, not enforced
  int64_t max_num_of_cpus = 0;
  static const FieldTable<CPUResourceLimit>& ConfigFields();
};

struct MemoryResourceLimit {
  int64_t max_in_bytes = 0;
  static const FieldTable<MemoryResourceLimit>& ConfigFields();
};

struct ResourceLimit {
  CPUResourceLimit cpu;
  MemoryResourceLimit memory;
  static const FieldTable<ResourceLimit>& ConfigFields();
};

// --- configs ---

struct BasicAuth {
  std::string username;
  SecretString password;
  static const FieldTable<BasicAuth>& ConfigFields();
};

struct ManagerConfig {
  std::string local_configs_repo_path;
  BasicAuth basic_auth;
  SecretString access_token;
  static const FieldTable<ManagerConfig>& ConfigFields();
};

struct ConfigsConfig {
  bool auto_reload = true;
  bool managed = false;
  bool config_file_managed_by_default = true;
  std::vector<std::string> servers;
  bool scheduled_task = false;
  std::string interval = "30s";
  bool soft_delete = true;
  bool panic_on_config_error = true;
  int64_t max_backup_files = 10;
  // A list in the file replaces these entry by entry: a shorter list keeps the later ones.
  std::vector<std::string> valid_config_extensions{".tpl", ".json", ".yml", ".yaml"};
  TLSConfig tls;
  ManagerConfig manager;
  SecretString enrollment_token;
  bool always_register_after_restart = false;
  bool allow_generated_metrics_tasks = false;
  std::vector<std::string> ignored_path;  // wildcard patterns
  static const FieldTable<ConfigsConfig>& ConfigFields();
};

// --- outbound HTTP clients ---

struct ProxyConfig {
  std::string http_proxy;
  std::string socket5_proxy;
  bool using_proxy_env = false;
  // The JSON form, under its own names:
  // {"HTTPProxy":"...","Socket5Proxy":"...","UsingEnvironmentProxySettings":false}.
  std::string ToJSON() const;
  static const FieldTable<ProxyConfig>& ConfigFields();
};

struct HTTPClientProxyConfig {
  bool enabled = false;
  ProxyConfig default_config;
  std::vector<std::string> permitted;  // domain suffixes
  std::vector<std::string> denied;
  std::map<std::string, ProxyConfig> domains;
  bool override_system_proxy_env = false;
  static const FieldTable<HTTPClientProxyConfig>& ConfigFields();
};

// One outbound client. The initialisers are the built-in client settings used for a name that
// has no entry (certificate and host-name verification on).
struct HTTPClientConfig {
  HTTPClientProxyConfig proxy;
  std::string timeout;
  std::string dial_timeout;
  std::string read_timeout = "60s";
  std::string write_timeout = "60s";
  int64_t read_buffer_size = 102400;
  int64_t write_buffer_size = 102400;
  TLSConfig tls;
  int64_t max_connection_per_host = 1000;

  // The proxy to dial `domain` (a host, with or without a port) through, or none for a
  // direct connection; the first rule that applies:
  // - `proxy.enabled` off: none;
  // - an entry of `proxy.domains` named exactly `domain`: that entry;
  // - `domain` begins with one of the host's addresses (util::IsLocalAddress; loopback and
  //   "0.0.0.0" never count) and has no suffix in `proxy.permitted`: none;
  // - `proxy.denied` holds a suffix of `domain` (util::HasDomainSuffix): none;
  // - `proxy.permitted` is not empty and holds no suffix of `domain`: none;
  // - else `proxy.default_config`.
  // The host's addresses are collected once per process (util::GetLocalIPs) on first use.
  std::optional<ProxyConfig> ValidateProxy(std::string_view domain) const;
  // The same against the given host addresses.
  std::optional<ProxyConfig> ValidateProxy(std::string_view domain,
                                           const std::vector<std::string>& local_ips) const;
  static const FieldTable<HTTPClientConfig>& ConfigFields();
};

// --- the whole ---

struct SystemConfig {
  ClusterConfig cluster;
  APIConfig api;
  WebAppConfig web;
  NodeConfig node;
  PathConfig path;
  ORMConfig orm;
  LoggingConfig log;
  bool allow_multi_instance = false;
  bool skip_instance_detect = false;
  int64_t max_num_of_instances = 5;
  std::optional<ResourceLimit> resource_limit;  // absent unless the file has the section
  ConfigsConfig configs;
  std::vector<ConfigPtr> modules;
  std::vector<ConfigPtr> plugins;
  std::map<std::string, HTTPClientConfig> http_client;
  static const FieldTable<SystemConfig>& ConfigFields();
};

// A copy of the `http_client` entry `name`, or the built-in client settings when it has none.
HTTPClientConfig GetHTTPClientConfig(const SystemConfig& sys, std::string_view name);

}  // namespace qx::config
