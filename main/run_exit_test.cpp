#include "main/run_exit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/runtime/runtime.h"
#include "tests/testing/temp_dir.h"

namespace qx::main {
namespace {

// Unrecoverable errors on several tasks at once: one run failure, status 1, its text logged;
// none of them deadlocks the exit or ends the process with the runtime's own status.
TEST(RunExitDeathTest, PanicsOnTasksEndTheProcessWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The exit's module stop reads the (empty) process environment, which makes its
        // folders in the working directory; the log goes to standard output.
        testing::TempDir dir;
        if (::chdir(dir.path().c_str()) != 0) ::_exit(9);
        ::dup2(2, 1);
        InstallRunExit();
        runtime::SetProcessors(4);
        runtime::Run([] {
          for (int i = 0; i < 8; ++i) {
            runtime::Spawn([] { throw Panic("request cannot be built"); });
          }
          runtime::Sleep(std::chrono::seconds(30));
        });
      },
      ::testing::ExitedWithCode(1), "request cannot be built");
}

}  // namespace
}  // namespace qx::main
