#include "runner/gateway_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/testing/log_capture.h"
#include "tests/testing/temp_dir.h"

namespace qx::runner {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Case {
  const char* name;
  const char* yaml;
  std::vector<std::string> addrs;
};

TEST(ParseGatewayListenAddrs, AddressRules) {
  const Case cases[] = {
      {"no api: the default API listener", "entry: []\n", {"127.0.0.1:2900"}},
      {"api disabled: only enabled entries",
       "api: {enabled: false}\n"
       "entry:\n"
       "  - {enabled: true, network: {binding: \":8000\"}}\n"
       "  - {enabled: false, network: {binding: \"10.0.0.1:1\"}}\n"
       "  - {network: {binding: \"10.0.0.2:2\"}}\n"
       "  - {enabled: true, network: {binding: \"[::]:9000\"}}\n",
       {"127.0.0.1:8000", "127.0.0.1:9000"}},
      {"duplicates kept once, also after the any-address rule",
       "api: {network: {binding: \"0.0.0.0:7000\"}}\n"
       "entry:\n"
       "  - {enabled: true, network: {binding: \":7000\"}}\n"
       "  - {enabled: true, network: {binding: \"10.1.1.1:80\"}}\n"
       "  - {enabled: true, network: {binding: \"10.1.1.1:80\"}}\n",
       {"10.1.1.1:80", "127.0.0.1:7000"}},
      {"host and port without a binding",
       "api: {enabled: false}\n"
       "entry:\n"
       "  - {enabled: true, network: {host: \"::1\", port: 7100}}\n"
       "  - {enabled: true, network: {host: \"gw.test\"}}\n"
       "  - {enabled: true, network: {port: 7200}}\n"
       "  - {enabled: true, network: {}}\n",
       {"127.0.0.1:7200", "[::1]:7100", "gw.test:0"}},
      {"the API binding wins over its host and port",
       "api: {network: {host: \"10.2.2.2\", port: 1}}\n",
       {"127.0.0.1:2900"}},
      {"an address without a port is kept as written",
       "api: {network: {binding: \"nonsense\"}}\n",
       {"nonsense"}},
  };
  testing::LogCapture logs(log::Level::kWarn);
  for (const Case& c : cases) {
    testing::TempDir d;
    Result<std::vector<std::string>> got = ParseGatewayListenAddrs(d.Write("gateway.yml", c.yaml));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    EXPECT_THAT(*got, ElementsAreArray(c.addrs)) << c.name;
  }
  EXPECT_THAT(logs.Text(), HasSubstr("failed to parse gateway probe address \"nonsense\": "
                                     "address nonsense: missing port in address"));
}

// Relative templates of the file lie in its directory; the working directory stays.
TEST(ParseGatewayListenAddrs, RelativeIncludesWithoutChangingDirectory) {
  testing::TempDir d;
  d.Write("gw/listeners.tpl", "entry:\n  - {enabled: true, network: {binding: \"$[[bind]]\"}}\n");
  std::string path = d.Write("gw/gateway.yml",
                             "api: {enabled: false}\n"
                             "configs:\n"
                             "  template:\n"
                             "    - {name: l, path: listeners.tpl, variable: {bind: \":8300\"}}\n");
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  Result<std::vector<std::string>> got = ParseGatewayListenAddrs(path);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_THAT(*got, ElementsAreArray({"127.0.0.1:8300"}));
  char after[4096];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
}

TEST(ParseGatewayListenAddrs, Errors) {
  testing::TempDir d;
  Result<std::vector<std::string>> missing = ParseGatewayListenAddrs(d.Path("gateway.yml"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(std::string(missing.error().Message()),
              StartsWith("failed to load gateway config " + d.Path("gateway.yml") + ", err: "));

  Result<std::vector<std::string>> bad =
      ParseGatewayListenAddrs(d.Write("gateway.yml", "api: {enabled: [1, 2]}\n"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(std::string(bad.error().Message()),
              StartsWith("failed to unpack gateway config " + d.Path("gateway.yml") + ", err: "));
}

}  // namespace
}  // namespace qx::runner
