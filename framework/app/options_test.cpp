#include "framework/app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/environ.h"
#include "tests/testing/matchers.h"

namespace qx::framework {
namespace {

using ::qx::testing::IsOk;

TEST(ShellOptions, DefaultsAndValues) {
  CliEnvOverrides overrides;
  flag::FlagSet set("demo");
  ShellOptions o = DeclareShellOptions(set, "Demo", &overrides);
  std::vector<std::string> none;
  ASSERT_THAT(set.Parse(none), IsOk());
  EXPECT_EQ(*o.config, "demo.yml");
  EXPECT_EQ(*o.cpu, -1);
  EXPECT_EQ(*o.mem, -1);
  EXPECT_FALSE(*o.version);
  std::vector<std::string> args = {"-cpu",          "3",     "-mem=512", "-service", "install",
                                   "-service-user", " bob ", "-log",     "debug",    "-debug",
                                   "rest"};
  ASSERT_THAT(set.Parse(args), IsOk());
  EXPECT_EQ(*o.cpu, 3);
  EXPECT_EQ(*o.mem, 512);
  EXPECT_EQ(*o.service, "install");
  EXPECT_EQ(*o.service_user, " bob ");
  EXPECT_EQ(*o.log_level, "debug");
  EXPECT_TRUE(*o.debug);
  EXPECT_EQ(set.Args(), std::vector<std::string>{"rest"});
}

TEST(ShellOptions, EnvOverrides) {
  CliEnvOverrides overrides;
  flag::FlagSet set("demo");
  (void)DeclareShellOptions(set, "demo", &overrides);
  std::vector<std::string> ok = {"-e", "QX_OPT_A=", "-e", "QX_OPT_B=x=y"};
  ASSERT_THAT(set.Parse(ok), IsOk());
  EXPECT_EQ(process::Getenv("QX_OPT_A"), std::optional<std::string>(""));
  EXPECT_EQ(process::Getenv("QX_OPT_B"), std::optional<std::string>("x=y"));
  EXPECT_EQ(overrides.String(), "QX_OPT_A= QX_OPT_B=x=y");
  EXPECT_EQ(set.Lookup("e")->value->String(), "QX_OPT_A= QX_OPT_B=x=y");
  for (std::string bad : {"=x", "QX_OPT_C"}) {
    std::vector<std::string> args = {"-e", bad};
    Error err = set.Parse(args);
    ASSERT_TRUE(err) << bad;
    EXPECT_NE(std::string(err.Message()).find("-e expects KEY=VALUE, got \"" + bad + "\""),
              std::string::npos)
        << err.Message();
  }
  EXPECT_FALSE(process::Getenv("QX_OPT_C").has_value());
  // A refused text is not kept; each parse starts with no pairs.
  EXPECT_EQ(overrides.String(), "");
}

}  // namespace
}  // namespace qx::framework
