#include "framework/core/util/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/core/util/files.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

extern char** environ;

namespace qx::util {
namespace {

using ::qx::testing::IsOk;

// When this binary runs as a lock contender (started by the race test below), it waits for
// the start signal, takes the lock and holds it a while; the loser is refused and ends with
// status 1.
int RunAsContenderWhenAsked() {
  const char* dir = std::getenv("QX_LOCK_CONTENDER_DIR");
  if (dir == nullptr) return 0;
  std::string go = std::string(dir) + "/go";
  for (int i = 0; i < 5000 && access(go.c_str(), F_OK) != 0; ++i) usleep(1000);
  if (CheckInstanceLock(dir)) _exit(1);
  usleep(1500 * 1000);
  _exit(0);
}
const int kContender = RunAsContenderWhenAsked();

class LockTest : public ::testing::Test {
 protected:
  qx::testing::TempDir tmp_;
  std::string dir_ = tmp_.path(), lock_ = dir_ + "/.lock";
};

pid_t GonePid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  waitpid(p, nullptr, 0);
  return p;
}

TEST_F(LockTest, PlacesAndClearsItsOwnLock) {
  EXPECT_THAT(CheckInstanceLock(dir_), IsOk());
  EXPECT_EQ(InstanceLockPath(), lock_);
  EXPECT_EQ(*FileGetContent(lock_), std::to_string(getpid()));
  ClearInstanceLock();
  EXPECT_FALSE(FileExists(lock_));
}

TEST_F(LockTest, StaleOrOwnLocksLetTheStartGoOn) {
  struct Case {
    std::string content;
    bool removed;
  } cases[] = {{"", true},
               {"\n", true},
               {std::to_string(GonePid()), true},
               // As `echo $pid > .lock` writes it.
               {std::to_string(GonePid()) + "\n", true},
               {std::to_string(getpid()), false},
               {std::to_string(getpid()) + "\r\n", false},
               {std::to_string(getppid()), false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(FilePutContent(lock_, c.content).has_value());
    EXPECT_THAT(CheckInstanceLock(dir_), IsOk()) << "content: " << c.content;
    EXPECT_EQ(FileExists(lock_), !c.removed) << "content: " << c.content;
    // Not placed by this process: the shutdown path leaves the file alone.
    ASSERT_TRUE(FilePutContent(lock_, c.content).has_value());
    ClearInstanceLock();
    EXPECT_TRUE(FileExists(lock_));
    ASSERT_THAT(FileDelete(lock_), IsOk());
  }
}

TEST_F(LockTest, ALiveOrUnreadableLockRefusesTheStart) {
  const std::string running = "lock file:" + lock_ + " exists, seems instance [%s] is already " +
                              "running, please remove it or set `allow_multi_instance` to `true`";
  struct Case {
    const char* content;
    const char* shown;
  };
  // Not a pid; init, which is alive; the same with a line end, which the message leaves out.
  for (const Case& c : {Case{"abc", "abc"}, Case{"1", "1"}, Case{"1\n", "1"}}) {
    ASSERT_TRUE(FilePutContent(lock_, c.content).has_value());
    Error err = CheckInstanceLock(dir_);
    std::string want = running;
    want.replace(want.find("%s"), 2, c.shown);
    EXPECT_EQ(err.Message(), want);
    EXPECT_TRUE(FileExists(lock_));  // somebody else's lock stays
  }
  // A lock that cannot be created at all is a failure to take it.
  Error err = CheckInstanceLock(dir_ + "/no/such/dir");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().substr(0, 27), "failed to place the lock fi");
}

TEST_F(LockTest, TwoProcessesRacingGetOneWinner) {
  std::string self = "/proc/self/exe";
  std::vector<pid_t> kids;
  for (int i = 0; i < 2; ++i) {
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      setenv("QX_LOCK_CONTENDER_DIR", dir_.c_str(), 1);
      char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
      execve(self.c_str(), argv, environ);
      _exit(127);
    }
    kids.push_back(p);
  }
  usleep(300 * 1000);  // both are waiting at the start line
  ASSERT_TRUE(FilePutContent(dir_ + "/go", "").has_value());
  std::vector<int> codes;
  std::vector<pid_t> winners;
  for (pid_t p : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    ASSERT_TRUE(WIFEXITED(status));
    codes.push_back(WEXITSTATUS(status));
    if (WEXITSTATUS(status) == 0) winners.push_back(p);
  }
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{0, 1}));
  ASSERT_EQ(winners.size(), 1u);
  // The winner's lock names it (it ended without a shutdown path, so the file stays).
  EXPECT_EQ(*FileGetContent(lock_), std::to_string(winners[0]));
}

TEST(PidTest, Liveness) {
  EXPECT_EQ(PidExists(0).error().Message(), "invalid pid 0");
  EXPECT_EQ(PidExists(-1).error().Message(), "invalid pid -1");
  EXPECT_TRUE(*PidExists(getpid()));
  EXPECT_TRUE(*PidExists(1));
  Result<bool> gone = PidExists(GonePid());
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(*gone);
  EXPECT_TRUE(CheckProcessExists(getpid()));
  EXPECT_FALSE(CheckProcessExists(GonePid()));
  EXPECT_FALSE(CheckProcessExists(0));
}

}  // namespace
}  // namespace qx::util
