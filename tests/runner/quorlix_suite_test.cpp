// The test suite through the real quorlix binary: its summary lines, its exit status, and no
// gateway left behind when a run fails or the program is told to end during a test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process/child.h"
#include "platform/process/environ.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/time.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/ports.h"
#include "tests/testing/processes.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A main configuration whose `tests` are `tests`, with the helper as the gateway command.
std::string MainConfig(const std::vector<std::string>& tests, int port) {
  std::string yml = "env:\n  QX_GATEWAY_CMD: " QX_GATEWAY_HELPER "\n  QX_HELPER_PORT: \"" +
                    std::to_string(port) + "\"\ntests:\n";
  for (const std::string& t : tests) yml += "  - path: " + t + "\n";
  return yml;
}

std::string GatewayYml(int port) {
  return "api: {enabled: false}\nentry:\n  - {enabled: true, network: {port: " +
         std::to_string(port) + "}}\n";
}

// Writes into `dir` a suite of one test, "gw", whose gateway listens on `port` and whose request
// file sends GET /gw to `srv`; `env` lines (each "  KEY: value\n") open the main file's env.
void WriteOneSendingTest(qx::testing::TempDir& dir, int port, qx::testing::TestServer& srv,
                         const std::string& env = "") {
  std::string yml = MainConfig({"gw"}, port);
  yml.insert(yml.find("env:\n") + 5, env);
  dir.Write("quorlix.yml", yml);
  dir.Write("gw/gateway.yml", GatewayYml(port));
  dir.Write("gw/quorlix.dsl", "# runner: {no_warm: true}\nGET " + srv.URL("/gw") + "\n");
}

// Runs the binary in `dir`; call on a task so that a test server of the same runtime serves.
qx::process::Output RunQuorlix(const qx::testing::TempDir& dir, std::vector<std::string> args) {
  std::vector<std::string> env = qx::process::Environ();
  env.emplace_back("SILENT_GREETINGS=1");
  args.insert(args.begin(), QX_QUORLIX_BINARY);
  qx::Result<qx::process::Output> out =
      qx::process::Run({.argv = args, .env = env, .dir = dir.path()});
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out.has_value() ? *out : qx::process::Output{.status = {.code = -1}};
}

// The most resident memory the process has taken so far, in KiB (0 when it is gone).
long PeakResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Starts the binary in `dir` for a run of 60 s (through `launcher` when given) and waits, on a
// task, until `srv` has had its first request; null (with the failure recorded) when it could
// not start or never sent.
std::unique_ptr<qx::process::Child> StartSending(const qx::testing::TempDir& dir,
                                                 qx::testing::TestServer& srv,
                                                 const std::string& launcher = "") {
  std::vector<std::string> env = qx::process::Environ();
  env.emplace_back("SILENT_GREETINGS=1");
  std::vector<std::string> argv{QX_QUORLIX_BINARY, "-d", "60"};
  if (!launcher.empty()) argv.insert(argv.begin(), launcher);
  qx::Result<std::unique_ptr<qx::process::Child>> q =
      qx::process::Child::Spawn({.argv = argv, .env = env, .dir = dir.path()});
  EXPECT_TRUE(q.has_value()) << q.error().Message();
  if (!q.has_value()) return nullptr;
  const auto give_up = qx::runtime::Now() + std::chrono::seconds(60);
  while (srv.Requests() == 0 && !(*q)->Exited() && qx::runtime::Now() < give_up) {
    qx::runtime::Sleep(std::chrono::milliseconds(20));
  }
  EXPECT_GT(srv.Requests(), 0) << (*q)->Output();
  if (srv.Requests() == 0) return nullptr;
  return std::move(*q);
}

size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

TEST(QuorlixSuite, ThreeTestsTheSecondAbortedExitsOne) {
  qx::testing::TempDir dir;
  int port = qx::testing::FreeTCPPort();
  qx::testing::InRuntime([&] {
    qx::testing::TestServer srv([](qx::testing::Exchange& ex) { ex.Reply(200, "ok"); });
    dir.Write("quorlix.yml", MainConfig({"one", "two", "three"}, port));
    dir.Write("one/gateway.yml", GatewayYml(port));
    dir.Write("one/quorlix.yml",
              "runner: {no_warm: true}\nrequests:\n"
              "  - request: {method: GET, url: '" +
                  srv.URL("/one") + "'}\n");
    dir.Write("three/quorlix.dsl", "# runner: {no_warm: true}\nGET " + srv.URL("/three") + "\n");
    qx::process::Output out = RunQuorlix(dir, {"-l", "2"});
    EXPECT_EQ(out.status.code, 1) << out.output;
    EXPECT_EQ(Count(out.output, "][TEST]["), 3u) << out.output;
    size_t one = out.output.find("[TEST][SUCCESS] [one] duration: ");
    size_t two = out.output.find(
        "[TEST][ABORTED (no quorlix test file found under two, expected a quorlix.dsl or "
        "quorlix.yml)] [two] duration: 0(ms)");
    size_t three = out.output.find("[TEST][SUCCESS] [three] duration: ");
    EXPECT_NE(one, std::string::npos) << out.output;
    EXPECT_NE(two, std::string::npos) << out.output;
    EXPECT_NE(three, std::string::npos) << out.output;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_GT(srv.Requests(), 0);
  });
  pid_t gw = std::stoi(dir.Read("one/gateway.pid"));
  EXPECT_TRUE(qx::testing::EndsWithin(gw));
}

// A run failure inside a test ends the program with 1 and takes the gateway with it: a YAML
// file that cannot be unpacked (the failure unwinds through the test) and a DSL request that
// cannot be built (it ends the process from the run).
TEST(QuorlixSuite, RunFailureInsideATestLeavesNoGateway) {
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"yaml that cannot be unpacked", "quorlix.yml", "runner: {total_rounds: [1, 2]}\n",
       "can not convert"},
      {"dsl with a request that cannot be built", "quorlix.dsl",
       "# runner: {no_warm: true}\nGET http://[::1/x\n", "missing ']' in host"},
  };
  for (const Case& c : cases) {
    qx::testing::TempDir dir;
    int port = qx::testing::FreeTCPPort();
    dir.Write("quorlix.yml", MainConfig({"gw"}, port));
    dir.Write("gw/gateway.yml", GatewayYml(port));
    dir.Write(std::string("gw/") + c.file, c.text);
    qx::process::Output out = qx::testing::InRuntime([&] { return RunQuorlix(dir, {"-l", "1"}); });
    EXPECT_EQ(out.status.code, 1) << c.name << "\n" << out.output;
    EXPECT_THAT(out.output, HasSubstr(c.error)) << c.name;
    EXPECT_THAT(out.output, Not(HasSubstr("][TEST]["))) << c.name;
    pid_t gw = std::stoi(dir.Read("gw/gateway.pid"));
    EXPECT_TRUE(qx::testing::EndsWithin(gw)) << c.name;
  }
}

// A termination request while a test runs ends the program through the shell's shutdown
// path, which stops the live gateway too.
TEST(QuorlixSuite, TerminationDuringATestLeavesNoGateway) {
  qx::testing::TempDir dir;
  int port = qx::testing::FreeTCPPort();
  qx::testing::InRuntime([&] {
    qx::testing::TestServer srv([](qx::testing::Exchange& ex) { ex.Reply(200, "ok"); });
    WriteOneSendingTest(dir, port, srv);
    // Signal once the test's run is sending.
    std::unique_ptr<qx::process::Child> q = StartSending(dir, srv);
    ASSERT_NE(q, nullptr);
    q->Signal(SIGTERM);
    std::optional<qx::process::ExitStatus> st =
        q->Wait(qx::runtime::Now() + std::chrono::seconds(30));
    ASSERT_TRUE(st.has_value()) << q->Output();
    EXPECT_EQ(st->signal, 0) << q->Output();
    EXPECT_THAT(q->Output(), HasSubstr("got signal")) << q->Output();
    srv.Close();
  });
  pid_t gw = std::stoi(dir.Read("gw/gateway.pid"));
  EXPECT_TRUE(qx::testing::EndsWithin(gw));
}

// A hangup while a test runs (the terminal that started the program closed) ends the program
// by its default effect, and the gateway with it, although the terminal's hangup does not
// reach the gateway's own process group. Started to ignore hangups, the program goes on.
TEST(QuorlixSuite, AHangupDuringATestLeavesNoGateway) {
  struct Case {
    const char* name;
    const char* launcher;
    bool ends;
  };
  for (const Case& c : {Case{"default", "", true}, Case{"nohup", "nohup", false}}) {
    SCOPED_TRACE(c.name);
    qx::testing::TempDir dir;
    int port = qx::testing::FreeTCPPort();
    qx::testing::InRuntime([&] {
      qx::testing::TestServer srv([](qx::testing::Exchange& ex) { ex.Reply(200, "ok"); });
      WriteOneSendingTest(dir, port, srv);
      std::unique_ptr<qx::process::Child> q = StartSending(dir, srv, c.launcher);
      ASSERT_NE(q, nullptr);
      q->Signal(SIGHUP);
      std::optional<qx::process::ExitStatus> st =
          q->Wait(qx::runtime::Now() + std::chrono::seconds(c.ends ? 30 : 1));
      if (c.ends) {
        ASSERT_TRUE(st.has_value()) << q->Output();
        EXPECT_EQ(st->signal, SIGHUP) << q->Output();
      } else {
        EXPECT_FALSE(st.has_value()) << q->Output();
        q->Signal(SIGTERM);
        EXPECT_TRUE(q->Wait(qx::runtime::Now() + std::chrono::seconds(30)).has_value());
      }
      srv.Close();
    });
    pid_t gw = std::stoi(dir.Read("gw/gateway.pid"));
    EXPECT_TRUE(qx::testing::EndsWithin(gw));
    if (::kill(gw, 0) == 0) ::kill(gw, SIGKILL);  // not stopped: do not leave it behind
  }
}

// An interrupt during a test whose run fails its assertions and whose gateway ignores the
// interrupt: the run ends with its report, the gateway is killed after its stop wait, and the
// suite ends the program with 1 for the failed test, not the shell's shutdown path with 0
// once its grace passed meanwhile.
TEST(QuorlixSuite, AnInterruptWhileTheGatewayIgnoresItKeepsTheFailure) {
  qx::testing::TempDir dir;
  int port = qx::testing::FreeTCPPort();
  qx::testing::InRuntime([&] {
    qx::testing::TestServer srv([](qx::testing::Exchange& ex) { ex.Reply(200, "ok"); });
    std::string yml = MainConfig({"gw"}, port);
    yml.replace(yml.find("env:\n"), 5, "env:\n  QX_HELPER_MODE: ignore\n");
    dir.Write("quorlix.yml", yml);
    dir.Write("gw/gateway.yml", GatewayYml(port));
    dir.Write("gw/quorlix.dsl", "# runner: {no_warm: true, assert_invalid: true}\nGET " +
                                    srv.URL("/gw") + "\n# 201\n");
    std::unique_ptr<qx::process::Child> q = StartSending(dir, srv);
    ASSERT_NE(q, nullptr);
    q->Signal(SIGINT);
    std::optional<qx::process::ExitStatus> st =
        q->Wait(qx::runtime::Now() + std::chrono::seconds(60));
    ASSERT_TRUE(st.has_value()) << q->Output();
    const std::string out = q->Output();
    EXPECT_EQ(st->signal, 0) << out;
    EXPECT_EQ(st->code, 1) << out;
    EXPECT_THAT(out, HasSubstr("[Quorlix Client Metrics]"));
    EXPECT_THAT(out, HasSubstr("][TEST][FAILED"));
    EXPECT_THAT(out, Not(HasSubstr("now terminated.")));
    srv.Close();
  });
  EXPECT_TRUE(qx::testing::EndsWithin(std::stoi(dir.Read("gw/gateway.pid"))));
}

// A signal before a test's run sends ends what holds the run back, and the suite, not the
// shell's shutdown path after its grace (which would end it with 0, as if every test had
// passed), ends the program: that test and the one after it were not run, so it gives 1.
// What holds it: a gateway that never listens (its probe would go on for half a minute), or
// the compile of a large request file (longer than that grace).
TEST(QuorlixSuite, ASignalBeforeATestSendsEndsTheSuiteAtOnce) {
  struct Case {
    const char* name;
    bool gateway;
    int requests;  // in the first test's file
  };
  for (const Case& c : {Case{"gateway probe", true, 1}, Case{"long compile", false, 100000}}) {
    SCOPED_TRACE(c.name);
    qx::testing::TempDir dir;
    int port = qx::testing::FreeTCPPort();
    qx::testing::InRuntime([&] {
      qx::testing::TestServer srv([](qx::testing::Exchange& ex) { ex.Reply(200, "ok"); });
      std::string yml = MainConfig({"t1", "next"}, port);
      yml.replace(yml.find("env:\n"), 5, "env:\n  QX_HELPER_MODE: silent\n");
      dir.Write("quorlix.yml", yml);
      if (c.gateway) dir.Write("t1/gateway.yml", GatewayYml(port));
      std::string dsl = "# runner: {no_warm: true}\n";
      for (int i = 0; i < c.requests; ++i) {
        dsl += "GET " + srv.URL("/t1/" + std::to_string(i)) + "\n# 200\n\n";
      }
      dir.Write("t1/quorlix.dsl", dsl);
      dir.Write("next/quorlix.dsl", "# runner: {no_warm: true}\nGET " + srv.URL("/next") + "\n");
      std::vector<std::string> env = qx::process::Environ();
      env.emplace_back("SILENT_GREETINGS=1");
      qx::Result<std::unique_ptr<qx::process::Child>> q = qx::process::Child::Spawn(
          {.argv = {QX_QUORLIX_BINARY, "-d", "60"}, .env = env, .dir = dir.path()});
      ASSERT_TRUE(q.has_value()) << q.error().Message();
      // Signal once the gateway has started (it writes its pid first), or the file is read.
      const auto held = [&] {
        return c.gateway ? std::filesystem::exists(dir.Path("t1/gateway.pid"))
                         : (*q)->Output().find("loading config:") != std::string::npos;
      };
      const auto give_up = qx::runtime::Now() + std::chrono::seconds(30);
      while (!held() && !(*q)->Exited() && qx::runtime::Now() < give_up) {
        qx::runtime::Sleep(std::chrono::milliseconds(20));
      }
      ASSERT_TRUE(held()) << (*q)->Output();
      (*q)->Signal(SIGINT);
      std::optional<qx::process::ExitStatus> st =
          (*q)->Wait(qx::runtime::Now() + std::chrono::seconds(60));
      ASSERT_TRUE(st.has_value()) << (*q)->Output();
      const std::string out = (*q)->Output();
      EXPECT_EQ(st->signal, 0) << out;
      EXPECT_EQ(st->code, 1) << out;
      EXPECT_THAT(out, HasSubstr("[TEST][ABORTED (not run: the program was stopped)] [t1]"));
      EXPECT_THAT(out, HasSubstr("[TEST][ABORTED (not run: the program was stopped)] [next]"));
      EXPECT_THAT(out, Not(HasSubstr("now terminated.")));
      EXPECT_EQ(srv.Requests(), 0);
      srv.Close();
    });
    if (c.gateway) {
      EXPECT_TRUE(qx::testing::EndsWithin(std::stoi(dir.Read("t1/gateway.pid"))));
    }
  }
}

// A gateway started through a wrapper script that runs the real gateway as its child (no
// exec): the end of the test stops that child too, rather than leaving it serving on the
// test's port (where a later test's probe would take it for its own gateway) after the
// program has ended.
TEST(QuorlixSuite, AGatewayBehindAWrapperScriptIsStoppedWithIt) {
  qx::testing::TempDir dir;
  int port = qx::testing::FreeTCPPort();
  const std::string wrapper =
      dir.Write("bin/gateway.sh", "#!/bin/sh\n" QX_GATEWAY_HELPER " \"$@\"\necho wrapper done\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  std::string yml = MainConfig({"gw"}, port);
  yml.replace(yml.find(QX_GATEWAY_HELPER), std::string_view(QX_GATEWAY_HELPER).size(), wrapper);
  dir.Write("quorlix.yml", yml);
  dir.Write("gw/gateway.yml", GatewayYml(port));
  qx::testing::InRuntime([&] {
    qx::testing::TestServer srv([](qx::testing::Exchange& ex) { ex.Reply(200, "ok"); });
    dir.Write("gw/quorlix.dsl", "# runner: {no_warm: true}\nGET " + srv.URL("/gw") + "\n");
    qx::process::Output out = RunQuorlix(dir, {"-l", "1"});
    EXPECT_EQ(out.status.code, 0) << out.output;
    EXPECT_THAT(out.output, HasSubstr("[TEST][SUCCESS] [gw]")) << out.output;
    EXPECT_EQ(srv.Requests(), 1);
  });
  pid_t gw = std::stoi(dir.Read("gw/gateway.pid"));
  EXPECT_TRUE(qx::testing::EndsWithin(gw));
  if (::kill(gw, 0) == 0) ::kill(gw, SIGKILL);  // not stopped: do not leave it behind
}

// A gateway logs for as long as it runs: the program keeps only the end of that output, not
// all of it (here 1.5 GiB, written before the gateway listens, so that the run starts only
// once the program has read it all).
TEST(QuorlixSuite, AGatewayThatPrintsALotTakesBoundedMemory) {
  qx::testing::TempDir dir;
  int port = qx::testing::FreeTCPPort();
  qx::testing::InRuntime([&] {
    qx::testing::TestServer srv([](qx::testing::Exchange& ex) { ex.Reply(200, "ok"); });
    WriteOneSendingTest(dir, port, srv,
                        "  QX_HELPER_MODE: flood\n  QX_HELPER_FLOOD_MIB: \"1536\"\n");
    std::unique_ptr<qx::process::Child> q = StartSending(dir, srv);
    ASSERT_NE(q, nullptr);
    const long peak = PeakResidentKiB(q->pid());
    q->Signal(SIGINT);
    std::optional<qx::process::ExitStatus> st =
        q->Wait(qx::runtime::Now() + std::chrono::seconds(30));
    ASSERT_TRUE(st.has_value()) << q->Output();
    const std::string out = q->Output();
    EXPECT_EQ(st->signal, 0) << out;
    EXPECT_EQ(st->code, 0) << out;
    EXPECT_THAT(out, HasSubstr("[TEST][SUCCESS] [gw]"));
    // The program itself and the sanitizers' keep of freed memory stay well below 1 GiB.
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1L << 20) << "peak resident KiB";
    srv.Close();
  });
}

}  // namespace
