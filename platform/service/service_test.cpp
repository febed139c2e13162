#include "platform/service/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/child.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/signal_hub.h"
#include "tests/testing/matchers.h"

namespace qx::service {
namespace {

using ::qx::testing::IsOk;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A temporary unit directory with a fake systemctl that logs its arguments (one call per
// line) and fails when asked to do so by the file "fail".
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qx-service-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string tool = dir_ + "/systemctl";
    std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> " << dir_ << "/calls\n"
                        << "if [ -e " << dir_
                        << "/fail ]; then echo 'unit broken' >&2; exit 4; fi\n";
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    settings_ = {.unit_dir = dir_, .systemctl = {tool}};
  }
  void TearDown() override { (void)process::Run({.argv = {"rm", "-rf", dir_}}); }

  std::unique_ptr<Service> Make(Config cfg) {
    Result<std::unique_ptr<Service>> svc = New(nullptr, std::move(cfg), settings_);
    EXPECT_TRUE(svc.has_value()) << svc.error().Message();
    return svc ? std::move(*svc) : nullptr;
  }

  std::string dir_;
  Settings settings_;
};

TEST_F(ServiceTest, InstallWritesTheUnitAndEnablesIt) {
  auto svc = Make({.Name = "qxdemo",
                   .DisplayName = "qxdemo",
                   .Description = "demo at 100%",
                   .UserName = "quorlix",
                   .WorkingDirectory = "/srv/demo",
                   .Executable = "/opt/qx demo/bin",
                   .Arguments = {"-config", "a\"b$HOME"}});
  ASSERT_TRUE(svc);
  ASSERT_THAT(svc->Control("install"), IsOk());
  EXPECT_EQ(Slurp(dir_ + "/qxdemo.service"),
            "[Unit]\n"
            "Description=demo at 100%%\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n[Service]\n"
            "ExecStart=\"/opt/qx demo/bin\" \"-config\" \"a\\\"b$$HOME\"\n"
            "WorkingDirectory=/srv/demo\n"
            "User=quorlix\n"
            "Restart=always\n"
            "RestartSec=120\n"
            "SuccessExitStatus=1 2 8 SIGKILL\n"
            "LimitNOFILE=1024000\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/qxdemo.service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(svc->Install().Message(), "init already exists: " + dir_ + "/qxdemo.service");

  ASSERT_THAT(svc->Control("start"), IsOk());
  ASSERT_THAT(svc->Control("stop"), IsOk());
  ASSERT_THAT(svc->Control("uninstall"), IsOk());
  EXPECT_NE(::access((dir_ + "/qxdemo.service").c_str(), F_OK), 0);
  EXPECT_EQ(Slurp(dir_ + "/calls"),
            "daemon-reload\nenable qxdemo.service\nstart qxdemo.service\nstop qxdemo.service\n"
            "disable qxdemo.service\ndaemon-reload\n");
  EXPECT_EQ(svc->Uninstall().Message(),
            "the service is not installed: " + dir_ + "/qxdemo.service");
}

TEST_F(ServiceTest, FailuresAndRefusals) {
  auto svc = Make({.Name = "qxdemo", .Executable = "/bin/true"});
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->Control("restart").Message(),
            "unknown service action \"restart\", options: install,uninstall,start,stop");
  std::ofstream(dir_ + "/fail") << "";
  EXPECT_EQ(svc->Control("start").Message(),
            settings_.systemctl[0] + " start qxdemo.service: exit status 4: unit broken");
  // A manager that refuses leaves no unit behind: the next install fails the same way, not
  // with "init already exists".
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(svc->Control("install").Message(),
              settings_.systemctl[0] + " daemon-reload: exit status 4: unit broken");
    EXPECT_NE(::access((dir_ + "/qxdemo.service").c_str(), F_OK), 0);
  }

  // Names and texts a unit cannot hold are refused by every action, before any file or
  // systemctl call; the service itself is still made, for the foreground run.
  ::unlink((dir_ + "/fail").c_str());
  ::unlink((dir_ + "/calls").c_str());
  for (std::string_view bad : {"", "/", "..", "a/b", "../etc/x", "a b", "x\n"}) {
    auto refused = Make({.Name = std::string(bad), .Executable = "/bin/true"});
    ASSERT_TRUE(refused) << bad;
    for (std::string_view action : kControlActions) {
      EXPECT_EQ(refused->Control(action).Message(),
                "invalid service name: \"" + std::string(bad == "x\n" ? "x\\n" : bad) + "\"")
          << action;
    }
  }
  auto broken = Make({.Name = "ok", .UserName = "root\nExecStartPre=/bin/x"});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->Control("install").Message(), "service settings must not contain line breaks");
  EXPECT_NE(::access((dir_ + "/calls").c_str(), F_OK), 0) << Slurp(dir_ + "/calls");
  EXPECT_EQ(Slurp(dir_ + "/ok.service"), "");
  // The running executable fills an empty one.
  auto self = Make({.Name = "ok"});
  ASSERT_TRUE(self);
  EXPECT_NE(self->config().Executable.find("qx_service_test"), std::string::npos);
}

// The program of the foreground run: Start subscribes to SIGQUIT as an application would.
struct FakeProgram : Program {
  runtime::Chan<int> quits{1};
  runtime::Event started;
  int stops = 0;
  Error Start() override {
    runtime::Subscribe(quits, {SIGQUIT});
    started.Set();
    return {};
  }
  Error Stop() override {
    ++stops;
    return {};
  }
};

TEST(ServiceRun, QuitDoesNotEndTheWaitTerminationDoes) {
  FakeProgram prog;
  int stops_after_quit = -1;
  Error err = runtime::Run([&] {
    Result<std::unique_ptr<Service>> svc = New(&prog, {.Name = "qxdemo"});
    EXPECT_TRUE(svc.has_value());
    runtime::Spawn([&] {
      prog.started.Wait();
      ::kill(::getpid(), SIGQUIT);
      EXPECT_EQ(prog.quits.Recv(), SIGQUIT);
      stops_after_quit = prog.stops;
      ::kill(::getpid(), SIGTERM);
    });
    Error e = (*svc)->Run();
    runtime::Unsubscribe(prog.quits);
    return e;
  });
  EXPECT_THAT(err, IsOk());
  EXPECT_EQ(stops_after_quit, 0);
  EXPECT_EQ(prog.stops, 1);
}

}  // namespace
}  // namespace qx::service
