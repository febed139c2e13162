#include "runner/gateway_config.h"

#include "framework/core/config/files.h"
#include "framework/core/util/files.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/net/addr.h"

namespace qx::runner {

std::string GatewayNetworkConfig::addr() const {
  if (!binding.empty()) return binding;
  if (host.empty() && port == 0) return "";
  return net::JoinHostPort(host, std::to_string(port));
}

const conftree::FieldTable<GatewayNetworkConfig>& GatewayNetworkConfig::ConfigFields() {
  static const conftree::FieldTable<GatewayNetworkConfig> kFields{
      QX_CONF_FIELD(GatewayNetworkConfig, binding), QX_CONF_FIELD(GatewayNetworkConfig, host),
      QX_CONF_FIELD(GatewayNetworkConfig, port)};
  return kFields;
}

const conftree::FieldTable<GatewayListenerConfig>& GatewayListenerConfig::ConfigFields() {
  static const conftree::FieldTable<GatewayListenerConfig> kFields{
      QX_CONF_FIELD(GatewayListenerConfig, enabled), QX_CONF_FIELD(GatewayListenerConfig, network)};
  return kFields;
}

const conftree::FieldTable<GatewayProbeConfig>& GatewayProbeConfig::ConfigFields() {
  static const conftree::FieldTable<GatewayProbeConfig> kFields{
      QX_CONF_FIELD(GatewayProbeConfig, api), QX_CONF_FIELD(GatewayProbeConfig, entry)};
  return kFields;
}

void GatewayProbeConfig::collectAddrs(std::set<std::string>& out) const {
  auto add = [&out](const GatewayListenerConfig& l) {
    if (!l.enabled) return;
    std::string a = l.network.addr();
    if (!a.empty()) out.insert(std::move(a));
  };
  add(api);
  for (const GatewayListenerConfig& e : entry) add(e);
}

Result<std::vector<std::string>> ParseGatewayListenAddrs(std::string_view path) {
  QX_ASSIGN_OR_RETURN(std::string abs, util::AbsPath(path));
  // The file's relative paths resolve against its own directory, given to the loader as the
  // base: changing the process's working directory would move it under every other task.
  std::string dir = abs.substr(0, abs.rfind('/'));
  if (dir.empty()) dir = "/";
  Result<config::Config> tree = config::LoadFile(abs, dir);
  if (!tree) {
    return NewError(format::Sprintf("failed to load gateway config %s, err: %v", abs, tree.error()),
                    tree.error());
  }
  GatewayProbeConfig probe;
  if (Error err = tree->Unpack(&probe)) {
    return NewError(format::Sprintf("failed to unpack gateway config %s, err: %v", abs, err), err);
  }
  std::set<std::string> collected;
  probe.collectAddrs(collected);

  std::set<std::string> addrs;
  for (const std::string& a : collected) {
    Result<std::pair<std::string, std::string>> hp = net::SplitHostPort(a);
    if (!hp) {
      log::Warnf("failed to parse gateway probe address %q: %v", a, hp.error());
      addrs.insert(a);
      continue;
    }
    const std::string& host = hp->first;
    if (host.empty() || host == "0.0.0.0" || host == "::") {
      addrs.insert(net::JoinHostPort("127.0.0.1", hp->second));
    } else {
      addrs.insert(a);
    }
  }
  return std::vector<std::string>(addrs.begin(), addrs.end());
}

}  // namespace qx::runner
