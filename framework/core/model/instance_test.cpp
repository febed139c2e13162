#include "framework/core/model/instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"
#include "tests/testing/test_server.h"

namespace qx::model {
namespace {

using ::qx::testing::HasErrorText;
using ::qx::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(GetVersion, OnlyASuccessfulAnswerCounts) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // the version's JSON, or the error text
  };
  const Case cases[] = {
      {200, R"({"version":{"number":"1.2.3"}})", R"({"number":"1.2.3"})"},
      {404, R"({"version":{"number":"1.2.3"}})", "unknow agent version"},
      {500, R"({"version":{"number":"1.2.3"}})", "unknow agent version"},
      {200, R"({"version":"1.2.3"})", "unknow agent version"},
      {200, R"({})", "unknow agent version"},
  };
  qx::testing::InRuntime([&] {
    for (const Case& c : cases) {
      qx::testing::TestServer server([&](qx::testing::Exchange& ex) {
        EXPECT_EQ(ex.req.RequestURI(), "/_info");
        ex.Reply(c.status, c.body, "Content-Type: application/json\r\n");
      });
      Instance peer;
      peer.Endpoint = "http://" + server.Addr();
      Result<value::Value> v = peer.GetVersion();
      EXPECT_EQ(v ? *json::Write(*v) : std::string(v.error().Message()), c.want) << c.status;
    }
    qx::testing::TestServer garbage([](qx::testing::Exchange& ex) { ex.Reply(200, "not json"); });
    Instance peer;
    peer.Endpoint = "http://" + garbage.Addr();
    EXPECT_FALSE(peer.GetVersion().has_value());
  });
}

util::InterfaceSource FixedInterfaces() {
  return [] {
    return Result<std::vector<util::NetInterface>>(std::vector<util::NetInterface>{
        {"lo", {{{127, 0, 0, 1}, {255, 0, 0, 0}}}},
        {"eth0", {{{10, 0, 0, 5}, {255, 255, 255, 0}}}},
    });
  };
}

TEST(GetInstanceInfo, FromTheEnvAndHostFacts) {
  env::EnvPtr e = env::EmptyEnv();
  config::SystemConfig sys = *e->GetSystemConfig();
  sys.node.id = "node-1";
  sys.node.name = "n1";
  sys.node.labels = {{"env", "prod"}};
  sys.node.tags = {"a"};
  sys.api.enabled = false;
  sys.web.tls.enabled = true;
  sys.web.network.binding = "10.0.0.5:8080";
  e->SetSystemConfig(sys);

  HostSources sources;
  sources.interfaces = FixedInterfaces();
  sources.os = [] {
    host::OSInfo os;
    os.hostname = "box";
    os.platform = "debian";
    os.platform_version = "12.5";
    os.kernel_version = "6.1.0-18-amd64";
    os.kernel_arch = "x86_64";
    return Result<host::OSInfo>(os);
  };
  Instance in = GetInstanceInfo(*e, sources);
  EXPECT_EQ(in.Base.ID, "node-1");
  EXPECT_EQ(in.Name, "n1");
  EXPECT_EQ(in.Endpoint, "https://10.0.0.5:8080");
  EXPECT_EQ(in.Network.MajorIP, "10.0.0.5");
  EXPECT_EQ(in.Network.IP, std::vector<std::string>{"10.0.0.5"});
  ASSERT_TRUE(in.Host.has_value());
  EXPECT_EQ(in.Host->Name, "box");
  EXPECT_EQ(in.Host->OS.Version, "6.1.0-18-amd64");  // the kernel's, not the platform's
  EXPECT_EQ(in.Host->OS.Architecture, "x86_64");

  // The labels and tags are the instance's own.
  in.Labels["env"] = "dev";
  in.Tags.push_back("b");
  EXPECT_EQ(e->GetSystemConfig()->node.labels.at("env"), "prod");
  EXPECT_EQ(e->GetSystemConfig()->node.tags.size(), 1u);

  // Failing host facts leave the fields empty; the description still comes back.
  sources.os = [] { return Result<host::OSInfo>(NewError("no host")); };
  sources.interfaces = [] { return Result<std::vector<util::NetInterface>>(NewError("no ifs")); };
  Instance bare = GetInstanceInfo(*e, sources);
  EXPECT_EQ(bare.Host->Name, "");
  EXPECT_EQ(bare.Network.MajorIP, "");
  EXPECT_TRUE(bare.Network.IP.empty());
}

TEST(Instance, SecretsStayOutOfDumps) {
  Instance in;
  in.Base.ID = "n";
  in.AccessToken = Token{"tok-123"};
  in.BasicAuth_ = BasicAuth{"admin", conftree::SecretString("pw-456")};
  std::string wire = *json::Write(in.ToValue());
  EXPECT_THAT(wire, HasSubstr(R"("access_token":{"value":"tok-123"})"));
  EXPECT_THAT(wire, HasSubstr(R"("network":{})"));
  EXPECT_THAT(wire, HasSubstr(R"("application":{)"));
  std::string dump = in.DumpString();
  EXPECT_THAT(dump, Not(HasSubstr("tok-123")));
  EXPECT_THAT(dump, Not(HasSubstr("pw-456")));
  EXPECT_THAT(dump, HasSubstr(R"("username":"admin")"));
}

}  // namespace
}  // namespace qx::model
