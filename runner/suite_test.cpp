#include "runner/suite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "framework/core/config/system_config.h"
#include "framework/core/global/registry.h"
#include "platform/process/environ.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::runner {
namespace {

using ::qx::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// panic_on_config_error of the published Env while the object lives.
class PanicOnConfigError {
 public:
  explicit PanicOnConfigError(bool on) {
    config::SystemConfig sys = *global::Env()->GetSystemConfig();
    previous_ = sys.configs.panic_on_config_error;
    sys.configs.panic_on_config_error = on;
    global::Env()->SetSystemConfig(sys);
  }
  ~PanicOnConfigError() {
    config::SystemConfig sys = *global::Env()->GetSystemConfig();
    sys.configs.panic_on_config_error = previous_;
    global::Env()->SetSystemConfig(sys);
  }

 private:
  bool previous_ = false;
};

// Summary lines print local time; the tests read it in UTC.
class Suite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(process::Setenv("TZ", "UTC"), IsOk());
    ::tzset();
  }
};

// Three tests, the second aborted: three summary lines in test order, and false. The pauses
// between tests and the durations run on the virtual clock.
TEST_F(Suite, ThreeTestsTheSecondAborted) {
  testing::TempDir d;
  d.Write("one/quorlix.dsl", "GET http://127.0.0.1:1/\n");
  d.Write("one/quorlix.yml", "requests: []\n");  // the DSL file wins
  d.Write("two/notes.txt", "no request file here\n");
  d.Write("three/quorlix.yml", "requests:\n  - request: {method: GET, url: /x}\n");
  domain::AppConfig app;
  for (const char* t : {"one", "two", "three"}) app.tests.push_back({.path = d.Path(t)});
  app.runner.assert_invalid = true;

  std::vector<std::string> ran;
  RunHooks hooks{.run_dsl_file =
                     [&](const domain::AppConfig&, const std::string& path) {
                       ran.push_back(path);
                       runtime::Sleep(std::chrono::milliseconds(250));
                       return 0;
                     },
                 .run_loader_config =
                     [&](domain::LoaderConfig& set) {
                       ran.push_back("set of " + std::to_string(set.requests.size()) +
                                     (set.runner.assert_invalid ? ", assert_invalid" : ""));
                       runtime::Sleep(std::chrono::milliseconds(40));
                       return 1;
                     }};
  testing::LogCapture logs(log::Level::kInfo);
  runtime::VirtualClock clock;  // wall time starts at 2026-01-01T00:00:00Z
  bool all = testing::InRuntime([&] { return StartRunner(app, hooks); });
  EXPECT_FALSE(all);
  EXPECT_THAT(ran, ElementsAre(d.Path("one/quorlix.dsl"), "set of 1, assert_invalid"));

  std::vector<std::string> summary;
  for (const std::string& m : logs.Messages()) {
    if (m.find("][TEST][") != std::string::npos) summary.push_back(m);
  }
  EXPECT_THAT(
      summary,
      ElementsAre(
          "[2026-01-01 00:00:01][TEST][SUCCESS] [" + d.Path("one") + "] duration: 250(ms)",
          "[0001-01-01 00:00:00][TEST][ABORTED (no quorlix test file found under " + d.Path("two") +
              ", expected a quorlix.dsl or quorlix.yml)] [" + d.Path("two") + "] duration: 0(ms)",
          "[2026-01-01 00:00:03][TEST][FAILED] [" + d.Path("three") + "] duration: 40(ms)"));
}

TEST_F(Suite, NoTestsSucceed) {
  runtime::VirtualClock clock;
  EXPECT_TRUE(testing::InRuntime([] { return StartRunner(domain::AppConfig{}, RunHooks{}); }));
}

// The env values a YAML file renders from: the main env, the file's own env, the process
// environment, each overriding the one before (values may hold "=").
TEST(RunYAMLFile, RendersFromTheEnvValuesInPrecedence) {
  testing::TempDir d;
  std::string path = d.Write("quorlix.yml",
                             "env: {PORT: 9200, HOST: file.test}\n"
                             "requests:\n"
                             "  - request:\n"
                             "      method: GET\n"
                             "      url: http://$[[env.HOST]]:$[[env.PORT]]/$[[env.QX_T_PATH]]"
                             "?k=$[[env.QX_T_EQ]]&m=$[[env.ONLY_MAIN]]&u=$[[env.UNKNOWN]]\n");
  domain::AppConfig app;
  app.env = {{"HOST", "main.test"}, {"ONLY_MAIN", "m1"}, {"QX_T_PATH", "main"}};
  app.runner.total_rounds = 3;
  ASSERT_THAT(process::Setenv("QX_T_PATH", "proc"), IsOk());
  ASSERT_THAT(process::Setenv("QX_T_EQ", "a=b"), IsOk());
  std::string url;
  int64_t rounds = 0;
  RunHooks hooks{.run_loader_config = [&](domain::LoaderConfig& set) {
    if (!set.requests.empty() && set.requests[0].request) url = set.requests[0].request->url;
    rounds = set.runner.total_rounds;
    return 2;
  }};
  EXPECT_EQ(RunYAMLFile(app, path, hooks), 2);
  EXPECT_EQ(url, "http://file.test:9200/proc?k=a=b&m=m1&u=$[[env.UNKNOWN]]");
  EXPECT_EQ(rounds, 3);  // the main runner section is the base

  ASSERT_THAT(process::Setenv("PORT", "9300"), IsOk());
  EXPECT_EQ(RunYAMLFile(app, path, hooks), 2);
  EXPECT_EQ(url, "http://file.test:9300/proc?k=a=b&m=m1&u=$[[env.UNKNOWN]]");
  ASSERT_THAT(process::Unsetenv("PORT"), IsOk());
  ASSERT_THAT(process::Unsetenv("QX_T_PATH"), IsOk());
  ASSERT_THAT(process::Unsetenv("QX_T_EQ"), IsOk());
}

// A file that cannot be read or unpacked: a run failure with panic_on_config_error on; with it
// off, logged, and the run gives 1 without running an empty set. A missing file and an
// unclosed "$[[" are run failures either way.
TEST(RunYAMLFile, ConfigurationErrors) {
  testing::TempDir d;
  d.Write("dir.yml/x", "");  // a directory named like the file cannot be read
  std::string bad = d.Write("bad.yml", "runner: {total_rounds: [1, 2]}\n");
  std::string unclosed = d.Write("open.yml", "requests: [$[[env.X]\n");
  int runs = 0;
  RunHooks hooks{.run_loader_config = [&](domain::LoaderConfig&) { return ++runs, 0; }};
  domain::AppConfig app;
  {
    PanicOnConfigError off(false);
    testing::LogCapture logs(log::Level::kError);
    EXPECT_EQ(RunYAMLFile(app, d.Path("dir.yml"), hooks), 1);
    EXPECT_EQ(RunYAMLFile(app, bad, hooks), 1);
    std::vector<std::string> errors = logs.Messages();
    ASSERT_EQ(errors.size(), 2u) << logs.Text();
    EXPECT_EQ(errors[0], d.Path("dir.yml") + ", file does not exist");
    EXPECT_THROW(RunYAMLFile(app, unclosed, hooks), Panic);
    EXPECT_THROW(RunYAMLFile(app, d.Path("missing.yml"), hooks), Panic);
  }
  {
    PanicOnConfigError on(true);
    EXPECT_THROW(RunYAMLFile(app, d.Path("dir.yml"), hooks), Panic);
    EXPECT_THROW(RunYAMLFile(app, bad, hooks), Panic);
  }
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace qx::runner
