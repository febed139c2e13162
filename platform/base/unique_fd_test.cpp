#include "platform/base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace qx {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnEveryWayOut) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd f(raw);
    EXPECT_TRUE(f.Valid());
    UniqueFd moved = std::move(f);
    EXPECT_FALSE(f.Valid());
    EXPECT_EQ(moved.Get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int first = a.Get();
  a.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(a.Close(), 0);
  EXPECT_FALSE(a.Valid());
  EXPECT_EQ(a.Close(), 0);  // nothing held: nothing to close
}

TEST(UniqueFd, ReleaseHandsOnUnclosed) {
  int raw = -1;
  {
    UniqueFd f(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = f.Release();
  }
  ASSERT_TRUE(IsOpen(raw));
  ::close(raw);
}

}  // namespace
}  // namespace qx
