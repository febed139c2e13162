// The addresses a gateway listens on, read from the "gateway.yml" of a test directory.
//
//   Result<std::vector<std::string>> addrs = ParseGatewayListenAddrs("tests/a/gateway.yml");
//   // {"127.0.0.1:2900", "127.0.0.1:8000"}: the addresses to probe
//
// Keys read (others are ignored):
//   api:   {enabled: true, network: {binding: "0.0.0.0:2900", host, port}}
//   entry: [{enabled: false, network: {binding, host, port}}, ...]
// A listener's address is its `binding`; else host:port when a host or a port is given (an
// IPv6 host in brackets); else none. Only enabled listeners count.
//
// Contract:
//   - The file is loaded like any configuration file (rendered when it holds "$[["); relative
//     paths inside it (configuration templates) are taken against the file's own directory.
//     The process's working directory is never changed.
//   - Each address is kept once. A host that is empty, "0.0.0.0" or "::" becomes "127.0.0.1"
//     with the same port; an address that does not split into host and port is kept as it is,
//     with the warning "failed to parse gateway probe address %q: %v". The list is in text
//     order.
//   - Errors: "failed to load gateway config %s, err: %v" and "failed to unpack gateway config
//     %s, err: %v" (the absolute path and the cause), or the error of making the path absolute.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/conftree/unpack.h"
#include "platform/base/result.h"

namespace qx::runner {

// The address part of a listener.
struct GatewayNetworkConfig {
  std::string binding;
  std::string host;
  int64_t port = 0;

  // `binding`, else host:port when either is set, else empty.
  std::string addr() const;

  static const conftree::FieldTable<GatewayNetworkConfig>& ConfigFields();
};

// One listener: the API one or an entry.
struct GatewayListenerConfig {
  bool enabled = false;
  GatewayNetworkConfig network;

  static const conftree::FieldTable<GatewayListenerConfig>& ConfigFields();
};

// What the runner reads of "gateway.yml", with its defaults.
struct GatewayProbeConfig {
  GatewayListenerConfig api{.enabled = true, .network = {.binding = "0.0.0.0:2900"}};
  std::vector<GatewayListenerConfig> entry;

  // Adds the addresses of the enabled listeners to `out` (empty ones skipped).
  void collectAddrs(std::set<std::string>& out) const;

  static const conftree::FieldTable<GatewayProbeConfig>& ConfigFields();
};

Result<std::vector<std::string>> ParseGatewayListenAddrs(std::string_view path);

}  // namespace qx::runner
