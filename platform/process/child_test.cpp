#include "platform/process/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/time.h"
#include "tests/testing/processes.h"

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

std::unique_ptr<Child> MustSpawn(const Command& cmd, Child::ExitFn on_exit = {}) {
  Result<std::unique_ptr<Child>> c = Child::Spawn(cmd, std::move(on_exit));
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  return c ? std::move(*c) : nullptr;
}

runtime::Time In(std::chrono::milliseconds d) { return runtime::Now() + d; }

TEST(WatchedChild, BothStreamsAndTheStatusAreCollected) {
  std::atomic<int> calls{0};
  std::unique_ptr<Child> c =
      MustSpawn({.argv = {"sh", "-c", "echo out; echo err >&2; read x; echo \"[$x]\"; exit 4"}},
                [&](const ExitStatus& st) {
                  ++calls;
                  EXPECT_EQ(st.code, 4);
                });
  ASSERT_TRUE(c);
  std::optional<ExitStatus> st = c->Wait(In(std::chrono::seconds(10)));
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 4);
  EXPECT_TRUE(c->Exited());
  EXPECT_EQ(calls.load(), 1);
  // Standard input is the null device: `read` sees its end at once. The output is complete
  // once Wait has returned.
  EXPECT_EQ(c->Output(), "out\nerr\n[]\n");
  // Once reaped, no signal is sent (the pid may belong to another process now).
  EXPECT_FALSE(c->Signal(SIGTERM));
}

// With an output limit only the newest bytes stay (a child may write without end), behind a
// line that says how much went; within the limit the output is whole.
TEST(WatchedChild, AnOutputLimitKeepsTheNewestBytes) {
  struct Case {
    const char* script;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"printf abc", "abc"},
      // 25 lines of 4 bytes: the first 13 go, as the last 12 fill the limit.
      {"for i in $(seq 10 34); do echo \"$i:\"; done",
       "[... 52 bytes of earlier output dropped ...]\n"
       "23:\n24:\n25:\n26:\n27:\n28:\n29:\n30:\n31:\n32:\n33:\n34:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result<std::unique_ptr<Child>> child = Child::Spawn({.argv = {"sh", "-c", c.script}}, {}, 48);
    ASSERT_TRUE(child.has_value()) << child.error().Message();
    ASSERT_TRUE((*child)->Wait(In(std::chrono::seconds(10))).has_value());
    EXPECT_EQ((*child)->Output(), c.want);
  }
}

TEST(WatchedChild, WaitsWithADeadlineAndSignals) {
  std::unique_ptr<Child> c = MustSpawn({.argv = {"sh", "-c",
                                                 "trap 'echo got; exit 0' INT; echo ready; "
                                                 "while :; do sleep 0.05; done"}});
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Wait(In(std::chrono::milliseconds(100))).has_value());
  while (c->Output().find("ready") == std::string::npos) {
    ASSERT_FALSE(c->Exited()) << c->Output();
    std::this_thread::yield();
  }
  EXPECT_TRUE(c->Signal(SIGINT));
  std::optional<ExitStatus> st = c->Wait(In(std::chrono::seconds(10)));
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->Success()) << st->String();
  EXPECT_EQ(c->Output(), "ready\ngot\n");
}

// A child that ignores SIGINT and leaves a descendant holding the pipe open: destroying the
// handle still kills and reaps it and returns.
TEST(WatchedChild, DestructionKillsAndDoesNotWaitForDescendants) {
  std::unique_ptr<Child> c =
      MustSpawn({.argv = {"sh", "-c", "trap '' INT; sleep 2 & echo up; exec sleep 30"}});
  ASSERT_TRUE(c);
  while (c->Output().find("up") == std::string::npos) std::this_thread::yield();
  pid_t pid = c->pid();
  EXPECT_TRUE(c->Signal(SIGINT));
  EXPECT_FALSE(c->Wait(In(std::chrono::milliseconds(200))).has_value());
  auto start = std::chrono::steady_clock::now();
  c.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: the pid is gone
}

// A group's leader that ended at once, leaving a process it started in the background: the
// group can still be signalled, and destruction kills what is left of it.
TEST(WatchedChild, AnEndedGroupLeaderStillStopsItsGroup) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "signalled");
    std::unique_ptr<Child> c =
        MustSpawn({.argv = {"sh", "-c", "sleep 30 & echo $!; exit 0"}, .new_group = true});
    ASSERT_TRUE(c);
    std::optional<ExitStatus> st = c->Wait(In(std::chrono::seconds(10)));
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(st->Success());
    const pid_t left = std::stoi(c->Output());
    ASSERT_GT(left, 0);
    EXPECT_FALSE(testing::EndsWithin(left, std::chrono::milliseconds(0)));
    if (destroy) {
      c.reset();
    } else {
      EXPECT_TRUE(c->Signal(SIGTERM));
    }
    EXPECT_TRUE(testing::EndsWithin(left, std::chrono::seconds(10)));
    if (!testing::EndsWithin(left, std::chrono::milliseconds(0))) ::kill(left, SIGKILL);
  }
}

TEST(WatchedChild, StartErrorsNameTheProgram) {
  Result<std::unique_ptr<Child>> c = Child::Spawn({.argv = {"/nonexistent/qx-prog"}});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Message(), "start /nonexistent/qx-prog: No such file or directory");
}

}  // namespace
}  // namespace qx::process
