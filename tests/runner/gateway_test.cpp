// The gateway of a test on a real helper process: started, probed, stopped, killed.
#include "runner/gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "domain/config.h"
#include "platform/base/error.h"
#include "platform/log/log.h"
#include "platform/runtime/time.h"
#include "runner/test_run.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/ports.h"
#include "tests/testing/processes.h"
#include "tests/testing/temp_dir.h"

namespace qx::runner {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A test directory with a DSL request file and a gateway.yml naming one entry listener, and the
// application configuration that runs the helper in `mode` there.
struct Fixture {
  testing::TempDir dir;
  int port = testing::FreeTCPPort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  domain::AppConfig app;

  explicit Fixture(const std::string& mode) {
    dir.Write("quorlix.dsl", "GET http://" + addr + "/\n");
    dir.Write("gateway.yml",
              "api: {enabled: false}\n"
              "entry:\n"
              "  - enabled: true\n"
              "    network: {binding: \":" +
                  std::to_string(port) + "\"}\n");
    app.env = {{"QX_GATEWAY_CMD", QX_GATEWAY_HELPER},
               {"QX_HELPER_MODE", mode},
               {"QX_HELPER_PORT", std::to_string(port)},
               {"QX_SECRET_TOKEN", "s3cr3t-value"}};
  }
  // The pid the helper wrote (into "descendant.pid" for the process a "fork" helper left), or
  // -1.
  pid_t HelperPid(const char* file = "gateway.pid") const {
    std::string text;
    try {
      text = dir.Read(file);
    } catch (const Panic&) {
      return -1;
    }
    return text.empty() ? -1 : std::stoi(text);
  }
};

bool Gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

int64_t MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

TEST(Gateway, StartedProbedAndStoppedAroundTheRun) {
  Fixture fx("serve");
  testing::LogCapture logs(log::Level::kDebug);
  bool listening_during_run = false;
  std::string dsl_path;
  RunHooks hooks{.run_dsl_file =
                     [&](const domain::AppConfig&, const std::string& path) {
                       dsl_path = path;
                       listening_during_run = TestPort(fx.addr);
                       return 0;
                     },
                 .run_loader_config = [](domain::LoaderConfig&) { return 9; }};
  testing::InRuntime([&] {
    Result<TestResult> r = RunTest(fx.app, fx.dir.path(), false, hooks);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_FALSE(r->failed);
    EXPECT_FALSE(TestPort(fx.addr));  // stopped by its interrupt
  });
  EXPECT_TRUE(listening_during_run);
  EXPECT_EQ(dsl_path, fx.dir.Path("quorlix.dsl"));
  EXPECT_TRUE(Gone(fx.HelperPid()));

  std::string text = logs.Text();
  // Started in the test directory with exactly the env section and SILENT_GREETINGS.
  EXPECT_THAT(text, HasSubstr("Executing gateway with args [[-log debug]]"));
  EXPECT_THAT(text, HasSubstr("Executing gateway with environment [[QX_GATEWAY_CMD "
                              "QX_HELPER_MODE QX_HELPER_PORT QX_SECRET_TOKEN SILENT_GREETINGS]]"));
  EXPECT_THAT(text, HasSubstr("gateway is started, listening on [" + fx.addr + "]"));
  EXPECT_THAT(text, HasSubstr("helper args: -log debug\n"));
  EXPECT_THAT(text, HasSubstr("helper env: QX_GATEWAY_CMD QX_HELPER_MODE QX_HELPER_PORT "
                              "QX_SECRET_TOKEN SILENT_GREETINGS\n"));
  EXPECT_THAT(text, HasSubstr("waiting for 5s to stop the gateway\n"
                              "============================== Gateway Exit Info [Start] "
                              "=============================\n"));
  EXPECT_THAT(text, HasSubstr("helper interrupted\n"));
  // Values of the environment are never logged.
  EXPECT_THAT(text, Not(HasSubstr("s3cr3t-value")));
}

TEST(Gateway, IgnoringTheInterruptIsKilledAfterTheStopWait) {
  Fixture fx("ignore");
  GatewayTimings t{.stop_wait = std::chrono::milliseconds(300)};
  std::chrono::steady_clock::time_point run_end;
  RunHooks hooks{.run_dsl_file = [&](const domain::AppConfig&, const std::string&) {
    run_end = std::chrono::steady_clock::now();
    return 2;
  }};
  testing::InRuntime([&] {
    Result<TestResult> r = RunTest(fx.app, fx.dir.path(), false, hooks, t);
    int64_t stop_ms = MsSince(run_end);  // the stop step alone
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_TRUE(r->failed);
    EXPECT_GE(stop_ms, 300);
    EXPECT_LT(stop_ms, 4000);  // well below the default 5 s wait
    EXPECT_FALSE(TestPort(fx.addr));
  });
  EXPECT_TRUE(Gone(fx.HelperPid()));
}

// Start failures end probing at the next attempt; a gateway that never listens is given up
// after the attempts. Either way nothing stays behind and the error carries the output.
TEST(Gateway, FailuresToStartAbortTheTest) {
  RunHooks hooks{.run_dsl_file = [](const domain::AppConfig&, const std::string&) {
    ADD_FAILURE() << "the file must not run";
    return 0;
  }};
  testing::InRuntime([&] {
    {
      Fixture fx("fail");
      auto start = std::chrono::steady_clock::now();
      Result<TestResult> r = RunTest(fx.app, fx.dir.path(), false, hooks);  // default timings
      ASSERT_FALSE(r.has_value());
      EXPECT_LT(MsSince(start), 10000);  // not the 100 attempts (30 s and more)
      EXPECT_THAT(std::string(r.error().Message()),
                  StartsWith("can't start gateway, output: helper args: -log debug\n"));
      EXPECT_THAT(std::string(r.error().Message()), HasSubstr("helper env: "));
    }
    {
      Fixture fx("silent");
      auto start = std::chrono::steady_clock::now();
      Result<TestResult> r = RunTest(fx.app, fx.dir.path(), false, hooks,
                                     {.attempts = 4, .pause = std::chrono::milliseconds(50)});
      ASSERT_FALSE(r.has_value());
      EXPECT_GE(MsSince(start), 150);
      EXPECT_THAT(std::string(r.error().Message()), StartsWith("can't start gateway, output: "));
      // On a busy machine the probe may give up before the helper wrote its pid; it was
      // killed and reaped all the same, so no pid file can appear later.
      pid_t pid = fx.HelperPid();
      EXPECT_TRUE(pid == -1 || Gone(pid)) << pid;
    }
    {
      Fixture fx("serve");
      fx.app.env["QX_GATEWAY_CMD"] = "/nonexistent/qx-gateway";
      Result<TestResult> r = RunTest(fx.app, fx.dir.path(), false, hooks);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(),
                "can't start gateway, output: start /nonexistent/qx-gateway: No such file or "
                "directory");
      fx.app.env.erase("QX_GATEWAY_CMD");
      r = RunTest(fx.app, fx.dir.path(), false, hooks);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), "invalid QX_GATEWAY_CMD, cannot find gateway");
    }
  });
}

// A run failure unwinds through the test: the gateway is stopped on the way.
TEST(Gateway, RunFailureLeavesNoGatewayBehind) {
  Fixture fx("ignore");
  RunHooks hooks{.run_dsl_file = [](const domain::AppConfig&, const std::string&) -> int {
    throw Panic("failed to absolutize path 'x'");
  }};
  EXPECT_THROW(testing::InRuntime([&] {
                 (void)RunTest(fx.app, fx.dir.path(), false, hooks,
                               {.stop_wait = std::chrono::milliseconds(100)});
               }),
               Panic);
  EXPECT_TRUE(Gone(fx.HelperPid()));
}

// The program's exit paths stop the live gateway from whatever thread they run on.
TEST(Gateway, StopLiveGatewayFromAnotherThread) {
  StopLiveGateway();  // nothing live: returns at once
  Fixture fx("ignore");
  testing::InRuntime([&] {
    Result<std::unique_ptr<Gateway>> gw =
        RunGateway(QX_GATEWAY_HELPER, {fx.addr}, fx.dir.path(),
                   {"QX_HELPER_MODE=ignore", "QX_HELPER_PORT=" + std::to_string(fx.port)},
                   {.stop_wait = std::chrono::milliseconds(200)});
    ASSERT_TRUE(gw.has_value()) << gw.error().Message();
    pid_t pid = (*gw)->child()->pid();
    std::thread a([] { StopLiveGateway(); });
    std::thread b([] { StopLiveGateway(); });
    a.join();
    b.join();
    EXPECT_TRUE((*gw)->child()->Exited());
    StopLiveGateway();  // again: nothing left to stop
    gw->reset();
    EXPECT_TRUE(Gone(pid));
  });
}

// A wrapper that started its server in the background and exited with status 0 at once: the
// server passes the probe and serves the run, and it is stopped with the gateway, when the
// test ends as when the program's exit path stops the live gateway.
TEST(Gateway, WhatAnEndedGatewayLeftInItsGroupIsStoppedWithIt) {
  for (const bool program_exit : {false, true}) {
    SCOPED_TRACE(program_exit ? "StopLiveGateway" : "end of the test");
    Fixture fx("fork");
    const GatewayTimings t{.stop_wait = std::chrono::milliseconds(200)};
    testing::InRuntime([&] {
      if (program_exit) {
        Result<std::unique_ptr<Gateway>> gw =
            RunGateway(QX_GATEWAY_HELPER, {fx.addr}, fx.dir.path(),
                       {"QX_HELPER_MODE=fork", "QX_HELPER_PORT=" + std::to_string(fx.port)}, t);
        ASSERT_TRUE(gw.has_value()) << gw.error().Message();
        StopLiveGateway();
        // Stopped before the handle goes: the program ends right after this.
        EXPECT_TRUE(testing::EndsWithin(fx.HelperPid("descendant.pid"), std::chrono::seconds(10)));
      } else {
        bool listening_during_run = false;
        RunHooks hooks{.run_dsl_file = [&](const domain::AppConfig&, const std::string&) {
          listening_during_run = TestPort(fx.addr);
          return 0;
        }};
        Result<TestResult> r = RunTest(fx.app, fx.dir.path(), false, hooks, t);
        ASSERT_TRUE(r.has_value()) << r.error().Message();
        EXPECT_TRUE(listening_during_run);
      }
      const pid_t left = fx.HelperPid("descendant.pid");
      ASSERT_GT(left, 0);
      EXPECT_TRUE(testing::EndsWithin(left, std::chrono::seconds(10)));
      EXPECT_FALSE(TestPort(fx.addr));
      if (!testing::EndsWithin(left, std::chrono::seconds(0))) ::kill(left, SIGKILL);
    });
  }
}

}  // namespace
}  // namespace qx::runner
