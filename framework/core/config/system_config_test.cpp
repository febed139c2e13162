#include "framework/core/config/system_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "framework/core/config/config.h"
#include "platform/log/log.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"

namespace qx::config {
namespace {

using ::qx::testing::IsOk;

SystemConfig Load(std::string_view yaml) {
  SystemConfig sys;
  Result<Config> cfg = NewConfigWithYAML(yaml, "t.yml");
  EXPECT_TRUE(cfg) << cfg.error().Message();
  if (cfg) {
    Error err = cfg->Unpack(&sys);
    EXPECT_THAT(err, IsOk()) << err.Message();
  }
  return sys;
}

TEST(SystemConfig, DefaultsSurviveAPartialFile) {
  SystemConfig sys = Load(
      "api: {network: {port: 9000}}\n"
      "log: {level: debug, pushloglevel: warn, funcfilterpattern: 'Run*', realtimepushenabled: "
      "true, filefilterpattern: '*.cpp', messagefilterpattern: 'x*', push_log_level: error}\n"
      "http_client: {default: {timeout: 5s}}\n");
  EXPECT_TRUE(sys.api.enabled);
  EXPECT_EQ(sys.api.network.binding, "0.0.0.0:2900");
  EXPECT_EQ(sys.api.network.port, 9000);
  EXPECT_TRUE(sys.api.websocket.enabled);
  EXPECT_EQ(sys.api.websocket.base_path, "/ws");
  EXPECT_EQ(sys.cluster.rpc.network.binding, "0.0.0.0:10000");
  EXPECT_EQ(sys.cluster.broadcast.binding, "224.3.2.2:9876");
  EXPECT_EQ(sys.web.ui.path, ".public");
  EXPECT_EQ(sys.web.gzip.level, 9);
  EXPECT_TRUE(sys.web.security.enabled);
  EXPECT_EQ(sys.path.plugins, "plugin");
  EXPECT_EQ(sys.max_num_of_instances, 5);
  EXPECT_FALSE(sys.resource_limit.has_value());
  EXPECT_EQ(sys.configs.interval, "30s");
  EXPECT_EQ(sys.log.level, "debug");
  // The log section's own keys; its JSON names (push_log_level) are not keys of the file.
  EXPECT_EQ(sys.log.push_log_level, "warn");
  EXPECT_EQ(sys.log.func_pattern, "Run*");
  EXPECT_TRUE(sys.log.realtime);
  EXPECT_EQ(sys.log.file_pattern, "*.cpp");
  EXPECT_EQ(sys.log.message_pattern, "x*");
  // An entry of http_client starts from the built-in client settings.
  const HTTPClientConfig& c = sys.http_client.at("default");
  EXPECT_EQ(c.timeout, "5s");
  EXPECT_EQ(c.read_timeout, "60s");
  EXPECT_EQ(c.max_connection_per_host, 1000);

  SystemConfig limited = Load("resource_limit: {cpu: {max_num_of_cpus: 2}}\n");
  ASSERT_TRUE(limited.resource_limit.has_value());
  EXPECT_EQ(limited.resource_limit->cpu.max_num_of_cpus, 2);
}

TEST(NetworkConfig, AddressRules) {
  struct Case {
    NetworkConfig n;
    const char* addr;  // GetBindingAddr, or the error's start
    int64_t port;      // GetEffectivePort, or -1 for an error
  };
  NetworkConfig effective{.binding = "0.0.0.0:2900"};
  effective.SetEffectiveBinding("127.0.0.1:4100");
  effective.SetEffectiveBinding("");  // ignored
  const Case cases[] = {
      {{.binding = "0.0.0.0:2900"}, "0.0.0.0:2900", 2900},
      {{.host = "h", .port = 81}, "h:81", 81},
      {{.host = "h"}, "invalid network config, {h 0", -1},
      {{.binding = "noport"}, "noport", -1},
      {effective, "0.0.0.0:2900", 4100},
  };
  for (const Case& c : cases) {
    Result<std::string> addr = c.n.GetBindingAddr();
    std::string got = addr ? *addr : std::string(addr.error().Message());
    EXPECT_EQ(got.rfind(c.addr, 0), 0u) << got;
    Result<int64_t> port = c.n.GetEffectivePort();
    EXPECT_EQ(port ? *port : -1, c.port) << c.addr;
  }
  EXPECT_EQ(*effective.GetEffectiveBinding(), "127.0.0.1:4100");
  EXPECT_EQ(NetworkConfig{}.GetBindingPort().error().Message(), "error on get binding port");
}

TEST(ClusterConfig, SeedsWithoutItself) {
  ClusterConfig c;
  c.seeds = {"a:1", "0.0.0.0:10000", "b:2"};
  EXPECT_EQ(c.GetSeeds(), (std::vector<std::string>{"a:1", "b:2"}));
}

// One host: loopback, then eth0 with 10.1.2.3.
util::InterfaceSource Host() {
  return [] {
    std::vector<util::NetInterface> list;
    list.push_back({"lo", {{{127, 0, 0, 1}, {255, 0, 0, 0}}}});
    list.push_back({"eth0", {{{10, 1, 2, 3}, {255, 255, 0, 0}}}});
    return Result<std::vector<util::NetInterface>>(std::move(list));
  };
}

// A host with loopback only: no intranet address.
util::InterfaceSource LoopbackOnly() {
  return [] {
    return Result<std::vector<util::NetInterface>>(
        std::vector<util::NetInterface>{{"lo", {{{127, 0, 0, 1}, {255, 0, 0, 0}}}}});
  };
}

TEST(NetworkConfig, EffectiveAndPublishAddresses) {
  struct Case {
    NetworkConfig net;
    std::string want;
  };
  const Case cases[] = {
      // The bound wildcard host becomes the intranet address.
      {{.binding = "0.0.0.0:2900", .effective_binding = "0.0.0.0:2911"}, "10.1.2.3:2911"},
      {{.binding = "0.0.0.0:2900", .effective_binding = ":2911"}, "10.1.2.3:2911"},
      {{.binding = "0.0.0.0:2900", .effective_binding = "[::]:2911"}, "10.1.2.3:2911"},
      // A named bound host stays; IPv6 keeps its brackets.
      {{.effective_binding = "192.168.0.7:80"}, "192.168.0.7:80"},
      {{.effective_binding = "[fe80::1]:80"}, "[fe80::1]:80"},
      // `publish` wins over the effective binding, made safe the same way.
      {{.publish = "0.0.0.0:9200", .effective_binding = "0.0.0.0:2911"}, "10.1.2.3:9200"},
      {{.publish = "node.example.org:443", .effective_binding = ":1"}, "node.example.org:443"},
      // Nothing bound yet: the configured binding, or host and port.
      {{.binding = "0.0.0.0:2900"}, "10.1.2.3:2900"},
      {{.host = "0.0.0.0", .port = 81}, "10.1.2.3:81"},
      {{.host = "127.0.0.1", .port = 81}, "127.0.0.1:81"},
      // An effective binding that does not split falls back to the binding.
      {{.binding = "0.0.0.0:2900", .effective_binding = "garbage"}, "10.1.2.3:2900"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = c.net.GetEffectiveAddr(Host());
    ASSERT_TRUE(got) << c.want << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  Result<std::string> none = NetworkConfig{}.GetEffectiveAddr(Host());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message().rfind("invalid network config", 0), 0u)
      << none.error().Message();
}

TEST(NetworkConfig, NoIntranetAddressKeepsABoundWildcardAndWarns) {
  qx::testing::LogCapture logs(log::GetLevel());
  const NetworkConfig bound{.binding = "0.0.0.0:9200", .effective_binding = "0.0.0.0:9200"};
  const NetworkConfig unbound{.binding = "0.0.0.0:9200"};
  const NetworkConfig empty_host{.effective_binding = ":9200"};
  Result<std::string> a = bound.GetEffectiveAddr(LoopbackOnly());
  Result<std::string> b = unbound.GetEffectiveAddr(LoopbackOnly());
  Result<std::string> c = empty_host.GetEffectiveAddr(LoopbackOnly());
  std::vector<std::string> lines = logs.Messages(log::Level::kWarn);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, "0.0.0.0:9200");
  // Without an effective binding the publish address is GetSafetyInternalAddress's ":9200".
  EXPECT_EQ(*b, ":9200");
  EXPECT_EQ(*c, ":9200");
  EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("no intranet address for") != std::string::npos;
                          }),
            3)
      << lines.size();
}

TEST(NetworkConfig, EndpointsCarryTheSchema) {
  APIConfig api;
  api.network.SetEffectiveBinding("0.0.0.0:2901");
  Result<std::string> plain = api.GetEndpoint(Host());
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "http://10.1.2.3:2901");
  api.tls.enabled = true;
  EXPECT_EQ(*api.GetEndpoint(Host()), "https://10.1.2.3:2901");

  WebAppConfig web;
  Result<std::string> unset = web.GetEndpoint(Host());
  EXPECT_FALSE(unset);
  web.network.binding = "127.0.0.1:9000";
  web.tls.enabled = true;
  EXPECT_EQ(*web.GetEndpoint(Host()), "https://127.0.0.1:9000");
}

TEST(HTTPClientConfig, ValidateProxyRules) {
  const ProxyConfig fallback{.http_proxy = "http://proxy:3128"};
  const ProxyConfig special{.socket5_proxy = "socks5://s:1080"};
  const std::vector<std::string> local{"10.1.2.3", "192.168.5."};
  struct Case {
    const char* name;
    HTTPClientProxyConfig proxy;
    const char* domain;
    std::optional<ProxyConfig> want;
  };
  const Case cases[] = {
      {"disabled", {.enabled = false, .default_config = fallback}, "api.example.org", {}},
      {"open to a remote domain",
       {.enabled = true, .default_config = fallback},
       "example.org:443",
       fallback},
      {"named domain wins over denied",
       {.enabled = true,
        .default_config = fallback,
        .denied = {"example.org"},
        .domains = {{"api.example.org", special}}},
       "api.example.org",
       special},
      {"local address direct", {.enabled = true, .default_config = fallback}, "192.168.5.9:80", {}},
      {"local address permitted",
       {.enabled = true, .default_config = fallback, .permitted = {"192.168.5.9"}},
       "192.168.5.9",
       fallback},
      {"loopback is not local",
       {.enabled = true, .default_config = fallback},
       "127.0.0.1:80",
       fallback},
      {"denied suffix",
       {.enabled = true, .default_config = fallback, .denied = {"example.org"}},
       "a.example.org",
       {}},
      {"denied does not match a longer name",
       {.enabled = true, .default_config = fallback, .denied = {"example.org"}},
       "badexample.org",
       fallback},
      {"outside permitted",
       {.enabled = true, .default_config = fallback, .permitted = {"corp.net"}},
       "example.org",
       {}},
      {"inside permitted",
       {.enabled = true, .default_config = fallback, .permitted = {"corp.net"}},
       "git.corp.net:22",
       fallback},
  };
  for (const Case& c : cases) {
    HTTPClientConfig cfg;
    cfg.proxy = c.proxy;
    std::optional<ProxyConfig> got = cfg.ValidateProxy(c.domain, local);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->http_proxy, c.want->http_proxy) << c.name;
      EXPECT_EQ(got->socket5_proxy, c.want->socket5_proxy) << c.name;
    }
  }
  // The host's own list: a remote domain through an open proxy uses the default.
  HTTPClientConfig open;
  open.proxy = {.enabled = true, .default_config = fallback};
  ASSERT_TRUE(open.ValidateProxy("example.org"));
  EXPECT_EQ(open.ValidateProxy("example.org")->http_proxy, "http://proxy:3128");
}

}  // namespace
}  // namespace qx::config
