// Each task handles its own exceptions, whichever tasks share its processor thread.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"

namespace qx::runtime {
namespace {

using namespace std::chrono_literals;

// What the C++ runtime keeps per thread about exceptions (the ones being handled, the count of
// those in flight) belongs to each task: tasks that handle or unwind one while others do the
// same on that thread each see their own.
TEST(TaskExceptionsTest, EachTaskHandlesItsOwnException) {
  constexpr int kTasks = 8;
  for (int procs : {1, 4}) {
    SetProcessors(procs);
    std::atomic<int> wrong{0};
    std::atomic<int> caught{0};
    runtime::Run([&] {
      WaitGroup wg;
      for (int i = 0; i < kTasks; ++i) {
        wg.Add(2);
        Spawn([&, i] {
          const std::string mine = std::to_string(i);
          try {
            try {
              throw std::runtime_error(mine);
            } catch (const std::runtime_error& e) {
              for (int k = 0; k < 10; ++k) {
                Sleep(1ms);
                if (std::uncaught_exceptions() != 0 || e.what() != mine) wrong.fetch_add(1);
              }
              throw;
            }
          } catch (const std::runtime_error& e) {
            if (e.what() == mine) caught.fetch_add(1);
          }
          wg.Done();
        });
        // Waits while its exception unwinds the stack.
        Spawn([&] {
          struct SleepsOnTheWayOut {
            std::atomic<int>& wrong;
            ~SleepsOnTheWayOut() {
              for (int k = 0; k < 10; ++k) {
                Sleep(1ms);
                if (std::uncaught_exceptions() != 1) wrong.fetch_add(1);
              }
            }
          };
          try {
            SleepsOnTheWayOut s{wrong};
            throw std::logic_error("unwinding");
          } catch (const std::logic_error&) {
            caught.fetch_add(1);
          }
          if (std::uncaught_exceptions() != 0) wrong.fetch_add(1);
          wg.Done();
        });
      }
      wg.Wait();
    });
    EXPECT_EQ(wrong.load(), 0) << procs << " processors";
    EXPECT_EQ(caught.load(), 2 * kTasks) << procs << " processors";
  }
  SetProcessors(0);
}

}  // namespace
}  // namespace qx::runtime
