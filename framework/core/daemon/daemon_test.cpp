#include "framework/core/daemon/daemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/child.h"
#include "platform/process/environ.h"
#include "tests/testing/matchers.h"

namespace qx::daemon {
namespace {

using ::qx::testing::IsOk;

std::string ReadFifo(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The child's side, run when this test binary is started by Reborn: it reports on the fifo
// "report" and ends when "go" is closed.
TEST(DaemonChild, Body) {
  if (!WasReborn()) GTEST_SKIP() << "runs only as the reborn child";
  std::string dir = process::GetenvOr("QX_DAEMON_TEST_DIR");
  Context ctx;
  Result<std::optional<pid_t>> r = ctx.Reborn();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_FALSE(r->has_value());
  char c;
  bool stdin_empty = ::read(0, &c, 1) == 0;
  {
    std::ofstream report(dir + "/report");
    report << ctx.PidFileName << " " << (::getsid(0) == ::getpid()) << " " << stdin_empty << " "
           << ::getpid() << " " << ctx.Reborn().error().Message() << "\n";
  }
  (void)ReadFifo(dir + "/go");
  ASSERT_THAT(ctx.Release(), IsOk());
}

TEST(Daemon, RebornChildLeadsASessionAndHoldsThePidFile) {
  char tmpl[] = "/tmp/qx-daemon-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_EQ(::mkfifo((dir + "/report").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir + "/go").c_str(), 0600), 0);
  std::string pid_path = dir + "/app.pid";

  std::vector<std::string> env = process::Environ();
  env.push_back("QX_DAEMON_TEST_DIR=" + dir);
  Context ctx;
  ctx.PidFileName = pid_path;
  ctx.PidFilePerm = 0644;
  ctx.LogFileName = dir + "/out.log";
  ctx.WorkDir = dir;
  ctx.Env = env;
  ctx.Args = {"qx_daemon_test", "--gtest_filter=DaemonChild.Body"};
  Result<std::optional<pid_t>> child = ctx.Reborn();
  ASSERT_TRUE(child.has_value()) << child.error().Message();
  ASSERT_TRUE(child->has_value());
  pid_t pid = **child;

  std::string report = ReadFifo(dir + "/report");
  EXPECT_EQ(report, pid_path + " 1 1 " + std::to_string(pid) + " reborn child: Invalid argument\n");
  // The child holds the lock and its id is in the file.
  Result<pid_t> in_file = ReadPidFile(pid_path);
  ASSERT_TRUE(in_file.has_value());
  EXPECT_EQ(*in_file, pid);
  Result<std::unique_ptr<LockFile>> other = OpenLockFile(pid_path, 0644);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE((*other)->Lock());
  struct stat st;
  ASSERT_EQ(::stat(pid_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  Result<std::optional<pid_t>> found = ctx.Search();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, std::optional<pid_t>(pid));

  { std::ofstream go(dir + "/go"); }
  Result<process::ExitStatus> st_child = process::Wait(pid);
  ASSERT_TRUE(st_child.has_value());
  EXPECT_TRUE(st_child->Success()) << st_child->String();
  EXPECT_NE(::access(pid_path.c_str(), F_OK), 0) << "pid file left behind";
  std::ifstream log(dir + "/out.log");
  std::stringstream out;
  out << log.rdbuf();
  EXPECT_NE(out.str().find("[  PASSED  ] 1 test"), std::string::npos) << out.str();
  (void)process::Run({.argv = {"rm", "-rf", dir}});
}

// The child's side of the credential test: reports who it runs as and where.
TEST(DaemonChild, CredentialBody) {
  if (!WasReborn()) GTEST_SKIP() << "runs only as the reborn child";
  std::string dir = process::GetenvOr("QX_DAEMON_TEST_DIR");
  Context ctx;
  Result<std::optional<pid_t>> r = ctx.Reborn();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  gid_t groups[8];
  int n = ::getgroups(8, groups);
  char cwd[4096] = "";
  (void)!::getcwd(cwd, sizeof cwd);
  std::ofstream report(dir + "/report");
  report << ::getuid() << " " << ::geteuid() << " " << ::getgid() << " " << n << " "
         << (n > 0 ? groups[0] : 0) << " " << cwd << " "
         << (ctx.Credential ? ctx.Credential->uid : 0) << "\n";
}

// A child started with a Credential runs as that user and group with those supplementary
// groups, also in its working directory, and gets the Credential in its hand-over.
TEST(Daemon, RebornChildRunsUnderItsCredential) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a child as another user needs root";
  char tmpl[] = "/tmp/qx-daemon-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // The child, as nobody, must reach its working directory and the report fifo.
  ASSERT_EQ(::chmod(tmpl, 0755), 0);
  ASSERT_EQ(::mkfifo((dir + "/report").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dir + "/report").c_str(), 0666), 0);
  std::vector<std::string> env = process::Environ();
  env.push_back("QX_DAEMON_TEST_DIR=" + dir);
  Context ctx;
  ctx.WorkDir = dir;
  ctx.Env = env;
  ctx.Args = {"qx_daemon_test", "--gtest_filter=DaemonChild.CredentialBody"};
  ctx.Credential = process::Credential{.uid = 65534, .gid = 65534, .groups = {65533}};
  Result<std::optional<pid_t>> child = ctx.Reborn();
  ASSERT_TRUE(child.has_value()) << child.error().Message();
  ASSERT_TRUE(child->has_value());
  std::string report = ReadFifo(dir + "/report");
  EXPECT_EQ(report, "65534 65534 65534 1 65533 " + dir + " 65534\n");
  Result<process::ExitStatus> st = process::Wait(**child);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->Success()) << st->String();

  // A user who may not enter the working directory cannot start there: the start's error.
  ASSERT_EQ(::chmod(tmpl, 0700), 0);
  Result<std::optional<pid_t>> refused = ctx.Reborn();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with("start /")) << refused.error().Message();
  EXPECT_TRUE(refused.error().Message().ends_with(": Permission denied"))
      << refused.error().Message();
  (void)process::Run({.argv = {"rm", "-rf", dir}});
}

TEST(Daemon, LockFileOperations) {
  char tmpl[] = "/tmp/qx-daemon-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/x.pid";
  Result<std::unique_ptr<LockFile>> f = OpenLockFile(path, 0600);
  ASSERT_TRUE(f.has_value());
  ASSERT_THAT((*f)->Lock(), IsOk());
  { std::ofstream(path) << "123456789 junk"; }
  ASSERT_THAT((*f)->WritePid(), IsOk());
  Result<pid_t> pid = (*f)->ReadPid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(*pid, ::getpid());
  EXPECT_EQ(ReadPidFile(path).value_or(0), ::getpid());  // truncated: no junk left
  ASSERT_THAT((*f)->Remove(), IsOk());
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_FALSE(ReadPidFile(path).has_value());
  EXPECT_FALSE(Context{}.Search().value_or(std::optional<pid_t>(1)).has_value());
  ::rmdir(tmpl);
}

}  // namespace
}  // namespace qx::daemon
