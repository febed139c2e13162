#include "framework/core/config/system_config.h"

#include <gtest/gtest.h>

#include "framework/core/config/config.h"

namespace qx::config {
namespace {

SystemConfig Load(std::string_view yaml) {
  SystemConfig sys;
  Result<Config> cfg = NewConfigWithYAML(yaml, "t.yml");
  EXPECT_TRUE(cfg) << cfg.error().Message();
  if (cfg) {
    Error err = cfg->Unpack(&sys);
    EXPECT_FALSE(err) << err.Message();
  }
  return sys;
}

TEST(SystemConfig, DefaultsSurviveAPartialFile) {
  SystemConfig sys = Load(
      "api: {network: {port: 9000}}\n"
      "log: {level: debug, push_log_level: warn, func_pattern: 'Run*'}\n"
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
  EXPECT_EQ(sys.log.push_log_level, "warn");
  EXPECT_EQ(sys.log.func_pattern, "Run*");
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

}  // namespace
}  // namespace qx::config
