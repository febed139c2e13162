#include "framework/core/config/system_config.h"

#include <string>

#include "framework/core/errors/errors.h"
#include "framework/core/util/json.h"
#include "framework/core/util/net/address.h"
#include "framework/core/util/strings.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/net/addr.h"

namespace qx::config {

namespace {

// The record in its default text form: its fields in order, blank-separated, in braces.
std::string NetworkText(const NetworkConfig& n) {
  std::string reuse = n.reuse_port ? (*n.reuse_port ? "true" : "false") : "<nil>";
  return format::Sprintf("{%s %d %s %s %v %s %s}", n.host, n.port, n.binding, n.publish,
                         n.skip_occupied_port, reuse, n.effective_binding);
}

// The integer after the last ':' of a trimmed address.
Result<int64_t> LastPort(std::string_view addr) {
  std::string_view t = TrimSpaces(addr);
  size_t colon = t.rfind(':');
  if (colon == std::string_view::npos) return errors::New("no port in address: " + std::string(t));
  return util::ToInt64(t.substr(colon + 1));
}

}  // namespace

Result<std::string> NetworkConfig::GetBindingAddr() const {
  if (!binding.empty()) return binding;
  if (!host.empty() && port > 0) return format::Sprintf("%s:%v", host, port);
  return errors::New("invalid network config, " + NetworkText(*this));
}

Result<int64_t> NetworkConfig::GetBindingPort() const {
  if (!effective_binding.empty()) {
    if (Result<int64_t> p = LastPort(effective_binding)) return p;
  }
  if (port > 0) return port;
  if (binding.empty()) return errors::New("error on get binding port");
  std::string_view t = TrimSpaces(binding);
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return errors::New("error on get binding port");
  std::string_view rest = t.substr(colon + 1);
  return util::ToInt64(rest.substr(0, rest.find(':')));
}

Result<std::string> NetworkConfig::GetEffectiveBinding() const {
  if (!effective_binding.empty()) return effective_binding;
  return GetBindingAddr();
}

Result<int64_t> NetworkConfig::GetEffectivePort() const {
  if (!effective_binding.empty()) {
    if (Result<int64_t> p = LastPort(effective_binding)) return p;
  }
  return GetBindingPort();
}

Result<std::string> NetworkConfig::GetEffectiveAddr(const util::InterfaceSource& source) const {
  if (!effective_binding.empty() && publish.empty()) {
    if (Result<std::pair<std::string, std::string>> parts = net::SplitHostPort(effective_binding)) {
      const std::string& bound_host = parts->first;
      if (bound_host.empty() || bound_host == "0.0.0.0" || bound_host == "::") {
        Result<std::string> ip = util::GetIntranetIP(source);
        if (!ip) {
          // Dropping the host would leave ":port", which names no host to reach.
          log::Warnf("no intranet address for %s, keeping it: %v", effective_binding, ip.error());
          return effective_binding;
        }
        return net::JoinHostPort(*ip, parts->second);
      }
      return net::JoinHostPort(bound_host, parts->second);
    }
  }
  return GetPublishAddr(source);
}

Result<std::string> NetworkConfig::GetPublishAddr(const util::InterfaceSource& source) const {
  if (!publish.empty()) return util::GetSafetyInternalAddress(publish, source);
  QX_ASSIGN_OR_RETURN(std::string addr, GetBindingAddr());
  return util::GetSafetyInternalAddress(addr, source);
}

Result<std::string> APIConfig::GetEndpoint(const util::InterfaceSource& source) const {
  QX_ASSIGN_OR_RETURN(std::string addr, network.GetEffectiveAddr(source));
  return GetSchema() + "://" + addr;
}

Result<std::string> WebAppConfig::GetEndpoint(const util::InterfaceSource& source) const {
  QX_ASSIGN_OR_RETURN(std::string addr, network.GetEffectiveAddr(source));
  return GetSchema() + "://" + addr;
}

std::string ProxyConfig::ToJSON() const {
  return util::MustToJSON(value::Value(value::Map{
      {"HTTPProxy", value::Value(http_proxy)},
      {"Socket5Proxy", value::Value(socket5_proxy)},
      {"UsingEnvironmentProxySettings", value::Value(using_proxy_env)},
  }));
}

std::optional<ProxyConfig> HTTPClientConfig::ValidateProxy(std::string_view domain) const {
  // The host's addresses do not change under a running node; listing the interfaces for
  // every dialled address would cost a system call each.
  static const std::vector<std::string> kLocalIPs = util::GetLocalIPs();
  return ValidateProxy(domain, kLocalIPs);
}

std::optional<ProxyConfig> HTTPClientConfig::ValidateProxy(
    std::string_view domain, const std::vector<std::string>& local_ips) const {
  if (!proxy.enabled) return std::nullopt;
  if (auto it = proxy.domains.find(std::string(domain)); it != proxy.domains.end()) {
    return it->second;
  }
  if (util::IsLocalAddress({std::string(domain)}, local_ips) &&
      !util::HasDomainSuffix(domain, proxy.permitted)) {
    return std::nullopt;
  }
  if (!proxy.denied.empty() && util::HasDomainSuffix(domain, proxy.denied)) return std::nullopt;
  if (!proxy.permitted.empty() && !util::HasDomainSuffix(domain, proxy.permitted)) {
    return std::nullopt;
  }
  return proxy.default_config;
}

void NetworkConfig::SetEffectiveBinding(std::string_view b) {
  if (!b.empty()) effective_binding = std::string(b);
}

std::vector<std::string> ClusterConfig::GetSeeds() const {
  Result<std::string> self = rpc.network.GetBindingAddr();
  std::vector<std::string> out;
  for (const std::string& s : seeds) {
    if (self && s == *self) continue;
    out.push_back(s);
  }
  return out;
}

HTTPClientConfig GetHTTPClientConfig(const SystemConfig& sys, std::string_view name) {
  auto it = sys.http_client.find(std::string(name));
  if (it != sys.http_client.end()) return it->second;
  return HTTPClientConfig{};
}

// --- field tables: the keys as written in the file ---

const FieldTable<NetworkConfig>& NetworkConfig::ConfigFields() {
  static const FieldTable<NetworkConfig> kFields{
      QX_CONF_FIELD(NetworkConfig, host),
      QX_CONF_FIELD(NetworkConfig, port),
      QX_CONF_FIELD(NetworkConfig, binding),
      QX_CONF_FIELD(NetworkConfig, publish),
      QX_CONF_FIELD(NetworkConfig, skip_occupied_port),
      QX_CONF_FIELD(NetworkConfig, reuse_port),
  };
  return kFields;
}

const FieldTable<CloudDNSConfig>& CloudDNSConfig::ConfigFields() {
  static const FieldTable<CloudDNSConfig> kFields{
      QX_CONF_FIELD(CloudDNSConfig, secret_id),
      QX_CONF_FIELD(CloudDNSConfig, secret_key),
  };
  return kFields;
}

const FieldTable<AutoIssueProviderConfig>& AutoIssueProviderConfig::ConfigFields() {
  static const FieldTable<AutoIssueProviderConfig> kFields{
      QX_CONF_FIELD(AutoIssueProviderConfig, cloud_dns),
  };
  return kFields;
}

const FieldTable<AutoIssueConfig>& AutoIssueConfig::ConfigFields() {
  static const FieldTable<AutoIssueConfig> kFields{
      QX_CONF_FIELD(AutoIssueConfig, enabled),
      QX_CONF_FIELD(AutoIssueConfig, email),
      QX_CONF_FIELD(AutoIssueConfig, path),
      QX_CONF_FIELD(AutoIssueConfig, include_default_domain),
      QX_CONF_FIELD(AutoIssueConfig, skip_invalid_domain),
      QX_CONF_FIELD(AutoIssueConfig, domains),
      QX_CONF_FIELD(AutoIssueConfig, provider),
  };
  return kFields;
}

const FieldTable<TLSConfig>& TLSConfig::ConfigFields() {
  static const FieldTable<TLSConfig> kFields{
      QX_CONF_FIELD(TLSConfig, enabled),
      QX_CONF_FIELD(TLSConfig, cert_file),
      QX_CONF_FIELD(TLSConfig, cert_password),
      QX_CONF_FIELD(TLSConfig, key_file),
      QX_CONF_FIELD(TLSConfig, ca_file),
      QX_CONF_FIELD(TLSConfig, skip_insecure_verify),
      QX_CONF_FIELD(TLSConfig, default_domain),
      QX_CONF_FIELD(TLSConfig, skip_domain_verify),
      QX_CONF_FIELD(TLSConfig, auto_issue),
      QX_CONF_FIELD(TLSConfig, client_session_cache_size),
      QX_CONF_FIELD(TLSConfig, bypass_malformed_cert),
  };
  return kFields;
}

const FieldTable<WebsocketConfig>& WebsocketConfig::ConfigFields() {
  static const FieldTable<WebsocketConfig> kFields{
      QX_CONF_FIELD(WebsocketConfig, enabled),
      QX_CONF_FIELD(WebsocketConfig, echo_welcome_message_on_connect),
      QX_CONF_FIELD(WebsocketConfig, echo_logging_config_on_connect),
      QX_CONF_FIELD(WebsocketConfig, base_path),
      QX_CONF_FIELD(WebsocketConfig, permitted_hosts),
      QX_CONF_FIELD(WebsocketConfig, skip_host_verify),
  };
  return kFields;
}

const FieldTable<CorsConfig>& CorsConfig::ConfigFields() {
  static const FieldTable<CorsConfig> kFields{
      QX_CONF_FIELD(CorsConfig, allowed_origins),
  };
  return kFields;
}

const FieldTable<APISecurityConfig>& APISecurityConfig::ConfigFields() {
  static const FieldTable<APISecurityConfig> kFields{
      QX_CONF_FIELD(APISecurityConfig, enabled),
      QX_CONF_FIELD(APISecurityConfig, username),
      QX_CONF_FIELD(APISecurityConfig, password),
  };
  return kFields;
}

const FieldTable<APIConfig>& APIConfig::ConfigFields() {
  static const FieldTable<APIConfig> kFields{
      QX_CONF_FIELD(APIConfig, enabled),
      QX_CONF_FIELD(APIConfig, tls),
      QX_CONF_FIELD(APIConfig, network),
      QX_CONF_FIELD(APIConfig, security),
      QX_CONF_FIELD(APIConfig, cors),
      QX_CONF_FIELD(APIConfig, websocket),
      QX_CONF_FIELD(APIConfig, verbose_error_root_cause),
      QX_CONF_FIELD(APIConfig, api_directory_path),
      QX_CONF_FIELD(APIConfig, disable_api_directory),
      QX_CONF_FIELD(APIConfig, base_path),
  };
  return kFields;
}

const FieldTable<OAuthConfig>& OAuthConfig::ConfigFields() {
  static const FieldTable<OAuthConfig> kFields{
      QX_CONF_FIELD(OAuthConfig, enabled),
      QX_CONF_FIELD(OAuthConfig, name),
      QX_CONF_FIELD(OAuthConfig, description),
      QX_CONF_FIELD(OAuthConfig, icon),
      QX_CONF_FIELD(OAuthConfig, provider),
      QX_CONF_FIELD(OAuthConfig, client_id),
      QX_CONF_FIELD(OAuthConfig, client_secret),
      QX_CONF_FIELD(OAuthConfig, default_roles),
      QX_CONF_FIELD(OAuthConfig, role_mapping),
      QX_CONF_FIELD(OAuthConfig, authorize_url),
      QX_CONF_FIELD(OAuthConfig, token_url),
      QX_CONF_FIELD(OAuthConfig, redirect_url),
      QX_CONF_FIELD(OAuthConfig, profile_url),
      QX_CONF_FIELD(OAuthConfig, scopes),
      QX_CONF_FIELD(OAuthConfig, bootstrap_admin_users),
      QX_CONF_FIELD(OAuthConfig, success_page),
      QX_CONF_FIELD(OAuthConfig, failed_page),
  };
  return kFields;
}

const FieldTable<OrderedSwitch>& OrderedSwitch::ConfigFields() {
  static const FieldTable<OrderedSwitch> kFields{
      QX_CONF_FIELD(OrderedSwitch, enabled),
      QX_CONF_FIELD(OrderedSwitch, order),
  };
  return kFields;
}

const FieldTable<AccessTokenAuthConfig>& AccessTokenAuthConfig::ConfigFields() {
  static const FieldTable<AccessTokenAuthConfig> kFields{
      QX_CONF_FIELD(AccessTokenAuthConfig, enabled),
      QX_CONF_FIELD(AccessTokenAuthConfig, native),
  };
  return kFields;
}

const FieldTable<HTTPBasicAuthConfig>& HTTPBasicAuthConfig::ConfigFields() {
  static const FieldTable<HTTPBasicAuthConfig> kFields{
      QX_CONF_FIELD(HTTPBasicAuthConfig, enabled),
      QX_CONF_FIELD(HTTPBasicAuthConfig, endpoint),
      QX_CONF_FIELD(HTTPBasicAuthConfig, secret_id),
      QX_CONF_FIELD(HTTPBasicAuthConfig, secret_key),
  };
  return kFields;
}

const FieldTable<StaticUser>& StaticUser::ConfigFields() {
  static const FieldTable<StaticUser> kFields{
      QX_CONF_FIELD(StaticUser, id),    QX_CONF_FIELD(StaticUser, name),
      QX_CONF_FIELD(StaticUser, login), QX_CONF_FIELD(StaticUser, password),
      QX_CONF_FIELD(StaticUser, roles),
  };
  return kFields;
}

const FieldTable<StaticAuthConfig>& StaticAuthConfig::ConfigFields() {
  static const FieldTable<StaticAuthConfig> kFields{
      QX_CONF_FIELD(StaticAuthConfig, enabled),
      QX_CONF_FIELD(StaticAuthConfig, users),
  };
  return kFields;
}

const FieldTable<AuthenticationConfig>& AuthenticationConfig::ConfigFields() {
  static const FieldTable<AuthenticationConfig> kFields{
      QX_CONF_FIELD(AuthenticationConfig, native),
      QX_CONF_FIELD(AuthenticationConfig, access_token),
      QX_CONF_FIELD(AuthenticationConfig, http_basic),
      QX_CONF_FIELD(AuthenticationConfig, static_, "static"),
      QX_CONF_FIELD(AuthenticationConfig, oauth),
  };
  return kFields;
}

const FieldTable<StaticRole>& StaticRole::ConfigFields() {
  static const FieldTable<StaticRole> kFields{
      QX_CONF_FIELD(StaticRole, name),
      QX_CONF_FIELD(StaticRole, permissions),
  };
  return kFields;
}

const FieldTable<StaticAuthorizationConfig>& StaticAuthorizationConfig::ConfigFields() {
  static const FieldTable<StaticAuthorizationConfig> kFields{
      QX_CONF_FIELD(StaticAuthorizationConfig, enabled),
      QX_CONF_FIELD(StaticAuthorizationConfig, roles),
      QX_CONF_FIELD(StaticAuthorizationConfig, role_mapping),
  };
  return kFields;
}

const FieldTable<AuthorizationConfig>& AuthorizationConfig::ConfigFields() {
  static const FieldTable<AuthorizationConfig> kFields{
      QX_CONF_FIELD(AuthorizationConfig, native),
      QX_CONF_FIELD(AuthorizationConfig, static_, "static"),
  };
  return kFields;
}

const FieldTable<WebSecurityConfig>& WebSecurityConfig::ConfigFields() {
  static const FieldTable<WebSecurityConfig> kFields{
      QX_CONF_FIELD(WebSecurityConfig, enabled),
      QX_CONF_FIELD(WebSecurityConfig, managed),
      QX_CONF_FIELD(WebSecurityConfig, authentication),
      QX_CONF_FIELD(WebSecurityConfig, authorization),
  };
  return kFields;
}

const FieldTable<UIConfig>& UIConfig::ConfigFields() {
  static const FieldTable<UIConfig> kFields{
      QX_CONF_FIELD(UIConfig, path),
      QX_CONF_FIELD(UIConfig, local),
      QX_CONF_FIELD(UIConfig, vfs),
      QX_CONF_FIELD(UIConfig, bypass_cors_check),
  };
  return kFields;
}

const FieldTable<MCPConfig>& MCPConfig::ConfigFields() {
  static const FieldTable<MCPConfig> kFields{
      QX_CONF_FIELD(MCPConfig, enabled),   QX_CONF_FIELD(MCPConfig, base_path),
      QX_CONF_FIELD(MCPConfig, name),      QX_CONF_FIELD(MCPConfig, version),
      QX_CONF_FIELD(MCPConfig, stateless), QX_CONF_FIELD(MCPConfig, disable_streaming),
  };
  return kFields;
}

const FieldTable<GzipConfig>& GzipConfig::ConfigFields() {
  static const FieldTable<GzipConfig> kFields{
      QX_CONF_FIELD(GzipConfig, enabled),
      QX_CONF_FIELD(GzipConfig, level),
  };
  return kFields;
}

const FieldTable<S3Config>& S3Config::ConfigFields() {
  static const FieldTable<S3Config> kFields{
      QX_CONF_FIELD(S3Config, async),
      QX_CONF_FIELD(S3Config, server),
      QX_CONF_FIELD(S3Config, location),
      QX_CONF_FIELD(S3Config, bucket),
  };
  return kFields;
}

const FieldTable<CookieConfig>& CookieConfig::ConfigFields() {
  static const FieldTable<CookieConfig> kFields{
      QX_CONF_FIELD(CookieConfig, store),       QX_CONF_FIELD(CookieConfig, store_path),
      QX_CONF_FIELD(CookieConfig, auth_secret), QX_CONF_FIELD(CookieConfig, encrypt_secret),
      QX_CONF_FIELD(CookieConfig, domain),      QX_CONF_FIELD(CookieConfig, secure),
      QX_CONF_FIELD(CookieConfig, max_age),     QX_CONF_FIELD(CookieConfig, path),
  };
  return kFields;
}

const FieldTable<WebAppConfig>& WebAppConfig::ConfigFields() {
  static const FieldTable<WebAppConfig> kFields{
      QX_CONF_FIELD(WebAppConfig, enabled),   QX_CONF_FIELD(WebAppConfig, tls),
      QX_CONF_FIELD(WebAppConfig, network),   QX_CONF_FIELD(WebAppConfig, cors),
      QX_CONF_FIELD(WebAppConfig, websocket), QX_CONF_FIELD(WebAppConfig, security),
      QX_CONF_FIELD(WebAppConfig, ui),        QX_CONF_FIELD(WebAppConfig, base_path),
      QX_CONF_FIELD(WebAppConfig, domain),    QX_CONF_FIELD(WebAppConfig, embedding_api),
      QX_CONF_FIELD(WebAppConfig, mcp),       QX_CONF_FIELD(WebAppConfig, gzip),
      QX_CONF_FIELD(WebAppConfig, s3),        QX_CONF_FIELD(WebAppConfig, cookie),
  };
  return kFields;
}

const FieldTable<RPCConfig>& RPCConfig::ConfigFields() {
  static const FieldTable<RPCConfig> kFields{
      QX_CONF_FIELD(RPCConfig, tls),
      QX_CONF_FIELD(RPCConfig, network),
  };
  return kFields;
}

const FieldTable<ClusterConfig>& ClusterConfig::ConfigFields() {
  static const FieldTable<ClusterConfig> kFields{
      QX_CONF_FIELD(ClusterConfig, enabled),
      QX_CONF_FIELD(ClusterConfig, name),
      QX_CONF_FIELD(ClusterConfig, minimum_nodes),
      QX_CONF_FIELD(ClusterConfig, seeds),
      QX_CONF_FIELD(ClusterConfig, rpc),
      QX_CONF_FIELD(ClusterConfig, broadcast),
      QX_CONF_FIELD(ClusterConfig, discovery_timeout_ms),
      QX_CONF_FIELD(ClusterConfig, health_check_ms),
  };
  return kFields;
}

const FieldTable<NodeConfig>& NodeConfig::ConfigFields() {
  static const FieldTable<NodeConfig> kFields{
      QX_CONF_FIELD(NodeConfig, id),     QX_CONF_FIELD(NodeConfig, name),
      QX_CONF_FIELD(NodeConfig, ip),     QX_CONF_FIELD(NodeConfig, major_ip_pattern),
      QX_CONF_FIELD(NodeConfig, labels), QX_CONF_FIELD(NodeConfig, tags),
  };
  return kFields;
}

const FieldTable<PathConfig>& PathConfig::ConfigFields() {
  static const FieldTable<PathConfig> kFields{
      QX_CONF_FIELD(PathConfig, plugins),
      QX_CONF_FIELD(PathConfig, configs),
      QX_CONF_FIELD(PathConfig, data),
      QX_CONF_FIELD(PathConfig, logs),
  };
  return kFields;
}

const FieldTable<ORMConfig>& ORMConfig::ConfigFields() {
  static const FieldTable<ORMConfig> kFields{
      QX_CONF_FIELD(ORMConfig, enabled),
  };
  return kFields;
}

const FieldTable<LoggingConfig>& LoggingConfig::ConfigFields() {
  static const FieldTable<LoggingConfig> kFields{
      QX_CONF_FIELD(LoggingConfig, disable_file_output),
      QX_CONF_FIELD(LoggingConfig, level),
      QX_CONF_FIELD(LoggingConfig, format),
      QX_CONF_FIELD(LoggingConfig, realtime, "realtimepushenabled"),
      QX_CONF_FIELD(LoggingConfig, push_log_level, "pushloglevel"),
      QX_CONF_FIELD(LoggingConfig, func_pattern, "funcfilterpattern"),
      QX_CONF_FIELD(LoggingConfig, file_pattern, "filefilterpattern"),
      QX_CONF_FIELD(LoggingConfig, message_pattern, "messagefilterpattern"),
      QX_CONF_FIELD(LoggingConfig, debug),
  };
  return kFields;
}

const FieldTable<CPUResourceLimit>& CPUResourceLimit::ConfigFields() {
  static const FieldTable<CPUResourceLimit> kFields{
      QX_CONF_FIELD(CPUResourceLimit, affinity_list),
      QX_CONF_FIELD(CPUResourceLimit, max_percent_usage),
      QX_CONF_FIELD(CPUResourceLimit, max_num_of_cpus),
  };
  return kFields;
}

const FieldTable<MemoryResourceLimit>& MemoryResourceLimit::ConfigFields() {
  static const FieldTable<MemoryResourceLimit> kFields{
      QX_CONF_FIELD(MemoryResourceLimit, max_in_bytes),
  };
  return kFields;
}

const FieldTable<ResourceLimit>& ResourceLimit::ConfigFields() {
  static const FieldTable<ResourceLimit> kFields{
      QX_CONF_FIELD(ResourceLimit, cpu),
      QX_CONF_FIELD(ResourceLimit, memory),
  };
  return kFields;
}

const FieldTable<BasicAuth>& BasicAuth::ConfigFields() {
  static const FieldTable<BasicAuth> kFields{
      QX_CONF_FIELD(BasicAuth, username),
      QX_CONF_FIELD(BasicAuth, password),
  };
  return kFields;
}

const FieldTable<ManagerConfig>& ManagerConfig::ConfigFields() {
  static const FieldTable<ManagerConfig> kFields{
      QX_CONF_FIELD(ManagerConfig, local_configs_repo_path),
      QX_CONF_FIELD(ManagerConfig, basic_auth),
      QX_CONF_FIELD(ManagerConfig, access_token),
  };
  return kFields;
}

const FieldTable<ConfigsConfig>& ConfigsConfig::ConfigFields() {
  static const FieldTable<ConfigsConfig> kFields{
      QX_CONF_FIELD(ConfigsConfig, auto_reload),
      QX_CONF_FIELD(ConfigsConfig, managed),
      QX_CONF_FIELD(ConfigsConfig, config_file_managed_by_default),
      QX_CONF_FIELD(ConfigsConfig, servers),
      QX_CONF_FIELD(ConfigsConfig, scheduled_task),
      QX_CONF_FIELD(ConfigsConfig, interval),
      QX_CONF_FIELD(ConfigsConfig, soft_delete),
      QX_CONF_FIELD(ConfigsConfig, panic_on_config_error),
      QX_CONF_FIELD(ConfigsConfig, max_backup_files),
      QX_CONF_FIELD(ConfigsConfig, valid_config_extensions),
      QX_CONF_FIELD(ConfigsConfig, tls),
      QX_CONF_FIELD(ConfigsConfig, manager),
      QX_CONF_FIELD(ConfigsConfig, enrollment_token),
      QX_CONF_FIELD(ConfigsConfig, always_register_after_restart),
      QX_CONF_FIELD(ConfigsConfig, allow_generated_metrics_tasks),
      QX_CONF_FIELD(ConfigsConfig, ignored_path),
  };
  return kFields;
}

const FieldTable<ProxyConfig>& ProxyConfig::ConfigFields() {
  static const FieldTable<ProxyConfig> kFields{
      QX_CONF_FIELD(ProxyConfig, http_proxy),
      QX_CONF_FIELD(ProxyConfig, socket5_proxy),
      QX_CONF_FIELD(ProxyConfig, using_proxy_env),
  };
  return kFields;
}

const FieldTable<HTTPClientProxyConfig>& HTTPClientProxyConfig::ConfigFields() {
  static const FieldTable<HTTPClientProxyConfig> kFields{
      QX_CONF_FIELD(HTTPClientProxyConfig, enabled),
      QX_CONF_FIELD(HTTPClientProxyConfig, default_config),
      QX_CONF_FIELD(HTTPClientProxyConfig, permitted),
      QX_CONF_FIELD(HTTPClientProxyConfig, denied),
      QX_CONF_FIELD(HTTPClientProxyConfig, domains),
      QX_CONF_FIELD(HTTPClientProxyConfig, override_system_proxy_env),
  };
  return kFields;
}

const FieldTable<HTTPClientConfig>& HTTPClientConfig::ConfigFields() {
  static const FieldTable<HTTPClientConfig> kFields{
      QX_CONF_FIELD(HTTPClientConfig, proxy),
      QX_CONF_FIELD(HTTPClientConfig, timeout),
      QX_CONF_FIELD(HTTPClientConfig, dial_timeout),
      QX_CONF_FIELD(HTTPClientConfig, read_timeout),
      QX_CONF_FIELD(HTTPClientConfig, write_timeout),
      QX_CONF_FIELD(HTTPClientConfig, read_buffer_size),
      QX_CONF_FIELD(HTTPClientConfig, write_buffer_size),
      QX_CONF_FIELD(HTTPClientConfig, tls),
      QX_CONF_FIELD(HTTPClientConfig, max_connection_per_host),
  };
  return kFields;
}

const FieldTable<SystemConfig>& SystemConfig::ConfigFields() {
  static const FieldTable<SystemConfig> kFields{
      QX_CONF_FIELD(SystemConfig, cluster),
      QX_CONF_FIELD(SystemConfig, api),
      QX_CONF_FIELD(SystemConfig, web),
      QX_CONF_FIELD(SystemConfig, node),
      QX_CONF_FIELD(SystemConfig, path),
      QX_CONF_FIELD(SystemConfig, orm),
      QX_CONF_FIELD(SystemConfig, log),
      QX_CONF_FIELD(SystemConfig, allow_multi_instance),
      QX_CONF_FIELD(SystemConfig, skip_instance_detect),
      QX_CONF_FIELD(SystemConfig, max_num_of_instances),
      QX_CONF_FIELD(SystemConfig, resource_limit),
      QX_CONF_FIELD(SystemConfig, configs),
      QX_CONF_FIELD(SystemConfig, modules),
      QX_CONF_FIELD(SystemConfig, plugins),
      QX_CONF_FIELD(SystemConfig, http_client),
  };
  return kFields;
}
}  // namespace qx::config
