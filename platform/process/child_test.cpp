#include "platform/process/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qx::process {
namespace {

Output MustRun(const Command& cmd) {
  Result<Output> out = process::Run(cmd);
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out ? *out : Output{};
}

TEST(Child, WordsReachTheProgramAsTheyStand) {
  Output out = MustRun({.argv = {"sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "$(id)", "*"}});
  EXPECT_TRUE(out.status.Success());
  EXPECT_EQ(out.output, "a b|$(id)|*|");
}

TEST(Child, ExitStatusEnvironmentAndDirectory) {
  Output out = MustRun({.argv = {"sh", "-c", "echo \"$QX_CHILD\"; pwd; echo err >&2; exit 3"},
                        .env = std::vector<std::string>{"QX_CHILD=one", "PATH=/usr/bin:/bin"},
                        .dir = "/tmp"});
  EXPECT_EQ(out.status.code, 3);
  EXPECT_FALSE(out.status.Success());
  EXPECT_EQ(out.status.String(), "exit status 3");
  EXPECT_EQ(out.output, "one\n/tmp\nerr\n");

  out = MustRun({.argv = {"sh", "-c", "kill -TERM $$"}});
  EXPECT_EQ(out.status.signal, SIGTERM);
  EXPECT_EQ(out.status.String(), "signal: Terminated");
}

TEST(Child, MissingProgramIsAnError) {
  Result<Output> out = process::Run({.argv = {"/nonexistent/qx-prog"}});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Message(), "start /nonexistent/qx-prog: No such file or directory");
  EXPECT_FALSE(process::Run(Command{}).has_value());
}

// Two entries whose parent descriptors are each other's child numbers still land right.
TEST(Child, DescriptorsMapWithoutClobbering) {
  int a[2], b[2];
  ASSERT_EQ(::pipe(a), 0);
  ASSERT_EQ(::pipe(b), 0);
  // The write ends sit at 20 and 21 and are mapped crossed onto 3 and 4.
  int w3 = ::dup2(a[1], 20), w4 = ::dup2(b[1], 21);
  ::close(a[1]);
  ::close(b[1]);
  Result<pid_t> pid =
      Start({.argv = {"sh", "-c", "echo three >&3; echo four >&4"}, .fds = {{3, w4}, {4, w3}}});
  ::close(w3);
  ::close(w4);
  ASSERT_TRUE(pid.has_value()) << pid.error().Message();
  Result<ExitStatus> st = Wait(*pid);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->Success());
  char buf[32] = {};
  ASSERT_GT(::read(b[0], buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "three\n");
  char buf2[32] = {};
  ASSERT_GT(::read(a[0], buf2, sizeof buf2 - 1), 0);
  EXPECT_STREQ(buf2, "four\n");
  ::close(a[0]);
  ::close(b[0]);
}

}  // namespace
}  // namespace qx::process
