#include "framework/core/daemon/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/testing/matchers.h"

namespace qx::daemon {
namespace {

using ::qx::testing::IsOk;

TEST(SignalTable, StartsWithTheTerminationSignalThatStopsServing) {
  std::optional<SignalHandler> term = Handlers().Find(SIGTERM);
  ASSERT_TRUE(term.has_value());
  Error err = (*term)(SIGTERM);
  EXPECT_EQ(err, kErrStop);
  EXPECT_EQ(err.Message(), "stop serve signals");
  EXPECT_FALSE(Handlers().Find(SIGINT).has_value());

  SignalTable table;
  table.Set(SIGHUP, [](int sig) { return sig == SIGHUP ? Error() : NewError("wrong signal"); });
  table.Set(SIGTERM, [](int) { return NewError("replaced"); });
  EXPECT_THAT((*table.Find(SIGHUP))(SIGHUP), IsOk());
  EXPECT_EQ((*table.Find(SIGTERM))(SIGTERM).Message(), "replaced");
  // A table of its own leaves the process's table as it was.
  EXPECT_EQ((*Handlers().Find(SIGTERM))(SIGTERM), kErrStop);
}

}  // namespace
}  // namespace qx::daemon
