#include "framework/core/wrapper/taskset/taskset.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/process/child.h"
#include "tests/testing/matchers.h"

namespace qx::wrapper::taskset {
namespace {

using ::qx::testing::IsOk;

TEST(Taskset, ListSyntax) {
  for (std::string_view ok : {"0", "0-3", "0,2,4", "0-10:2,12", "7,1-2"}) {
    EXPECT_TRUE(ValidCPUList(ok)) << ok;
  }
  for (std::string_view bad : {"", "-h", "0,", ",1", "1-", "a", "0 1", "1-2:", "0;id"}) {
    EXPECT_FALSE(ValidCPUList(bad)) << bad;
  }
}

std::string AllowedList(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return line.substr(line.find_last_of("\t ") + 1);
  }
  return "";
}

// The real tool binds a real child process.
TEST(Taskset, BindsAProcess) {
  if (::access(std::string(kTasksetPath).c_str(), X_OK) != 0) GTEST_SKIP() << "no taskset";
  Result<pid_t> child = process::Start({.argv = {"sleep", "30"}});
  ASSERT_TRUE(child.has_value());
  Error err = SetCPUAffinityList(*child, "0");
  std::string allowed = AllowedList(*child);
  ::kill(*child, SIGKILL);
  (void)process::Wait(*child);
  EXPECT_THAT(err, IsOk()) << err.Message();
  EXPECT_EQ(allowed, "0");
}

TEST(Taskset, ErrorsAndMissingTool) {
  EXPECT_EQ(SetCPUAffinityList(::getpid(), "-h").Message(), "invalid cpu affinity list: \"-h\"");
  EXPECT_THAT(SetCPUAffinityList(::getpid(), "-h", "/nonexistent/taskset"), IsOk());

  // A tool that records its arguments and fails.
  char dir[] = "/tmp/qx-taskset-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string tool = std::string(dir) + "/taskset", args = std::string(dir) + "/args";
  std::ofstream(tool) << "#!/bin/sh\necho \"$@\" > " << args << "\nexit 3\n";
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  EXPECT_EQ(SetCPUAffinityList(42, "1-2", tool).Message(), "taskset failed: exit status 3");
  std::string line;
  std::getline(std::ifstream(args), line);
  EXPECT_EQ(line, "-a -c -p 1-2 42");
  (void)process::Run({.argv = {"rm", "-rf", dir}});
}

}  // namespace
}  // namespace qx::wrapper::taskset
