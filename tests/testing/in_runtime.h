// Runs a test body as the main task of the task runtime.
//
//   TEST(ConnTest, EchoesOverLoopback) {
//     qx::testing::InRuntime([] {
//       ...  // Spawn, Sleep, sockets: everything a task may do
//       EXPECT_EQ(...);
//     }, 2);
//   }
//
// - InRuntime(fn) is runtime::Run(fn): it returns what fn returns once fn and every task it
//   started have ended. gtest assertions inside fn and inside its tasks are recorded on the
//   running test as usual; a fatal one (ASSERT_*) returns from the function it is written in.
// - With `processors`, that many processor threads serve this one Run; the earlier setting is
//   restored afterwards, so tests do not leak the count to each other.
// - It installs no clock of its own: a VirtualClock made before the call is the one the tasks
//   see.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/runtime/runtime.h"

namespace qx::testing {

template <class F>
std::invoke_result_t<F&> InRuntime(F&& fn, std::optional<int> processors = std::nullopt) {
  struct Restore {
    std::optional<int> previous;
    ~Restore() {
      if (previous) runtime::SetProcessors(*previous);
    }
  } restore;
  if (processors) {
    restore.previous = runtime::Processors();
    runtime::SetProcessors(*processors);
  }
  return runtime::Run(std::forward<F>(fn));
}

}  // namespace qx::testing
