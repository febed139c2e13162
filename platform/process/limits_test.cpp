#include "platform/process/limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace qx::process {
namespace {

// The soft limit is lowered for each case and put back afterwards; the hard limit is never
// touched (an unprivileged process could not raise it again).
class OpenFilesLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    ASSERT_NE(saved_.rlim_max, RLIM_INFINITY);
    ASSERT_GT(saved_.rlim_max, 200u) << "the cases need a hard limit above 200";
  }
  void TearDown() override { ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }

  void SetSoft(rlim_t soft) {
    rlimit lim = saved_;
    lim.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  rlim_t Soft() {
    rlimit lim{};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    return lim.rlim_cur;
  }

  rlimit saved_{};
};

TEST_F(OpenFilesLimit, RaisedToTheHardLimitOnlyWhenBelowWhatIsNeeded) {
  const rlim_t hard = saved_.rlim_max;
  struct Case {
    const char* name;
    rlim_t soft;
    uint64_t need;
    rlim_t want;
  };
  const Case cases[] = {
      {"below need: the hard limit", 100, 150, hard},
      {"at need: unchanged", 150, 150, 150},
      {"above need: unchanged, not lowered", 180, 150, 180},
      {"need beyond the hard limit: the hard limit", 100, hard + 1000, hard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSoft(c.soft);
    Result<uint64_t> got = RaiseOpenFilesLimit(c.need);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(Soft(), c.want);
  }
}

}  // namespace
}  // namespace qx::process
