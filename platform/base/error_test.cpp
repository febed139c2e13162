#include "platform/base/error.h"

#include <gtest/gtest.h>

#include "platform/base/result.h"
#include "tests/testing/matchers.h"

namespace qx {
namespace {

using ::qx::testing::IsOk;

const Error kErrSentinel = NewError("sentinel happened");

Error Fails() { return kErrSentinel; }

Result<int> Half(int v) {
  if (v % 2 != 0) return NewError("odd", kErrSentinel, 7);
  return v / 2;
}

Result<int> Quarter(int v) {
  QX_ASSIGN_OR_RETURN(int h, Half(v));
  QX_ASSIGN_OR_RETURN(int q, Half(h));
  return q;
}

TEST(ErrorTest, SentinelsCompareByIdentityNotText) {
  Error same_text = NewError("sentinel happened");
  EXPECT_EQ(Fails(), kErrSentinel);
  EXPECT_NE(same_text, kErrSentinel);
  EXPECT_EQ(same_text.Message(), kErrSentinel.Message());
  EXPECT_EQ(Error(), Error());
  EXPECT_THAT(Error(), IsOk());
  EXPECT_TRUE(kErrSentinel);
}

TEST(ErrorTest, CopyingASentinelSharesTheDescription) {
  Error copy = kErrSentinel;
  EXPECT_EQ(copy.info(), kErrSentinel.info());
}

TEST(ErrorTest, IsWalksTheCauseChain) {
  Error mid = NewError("mid", kErrSentinel);
  Error top = NewError("top", mid, 3);
  EXPECT_TRUE(Is(top, kErrSentinel));
  EXPECT_TRUE(Is(top, mid));
  EXPECT_FALSE(Is(mid, top));
  EXPECT_FALSE(Is(Error(), kErrSentinel));
  EXPECT_EQ(top.Cause(), mid);
  EXPECT_EQ(top.Code(), 3);
  EXPECT_EQ(mid.Code(), std::nullopt);
}

struct RichInfo : ErrorInfo {
  RichInfo() : ErrorInfo("rich", nullptr, std::nullopt) {}
  int status = 404;
};

TEST(ErrorTest, AsFindsRicherKindsInTheChain) {
  Error rich(std::make_shared<const RichInfo>());
  Error wrapped = NewError("outer", rich);
  ASSERT_NE(As<RichInfo>(wrapped), nullptr);
  EXPECT_EQ(As<RichInfo>(wrapped)->status, 404);
  EXPECT_EQ(As<RichInfo>(kErrSentinel), nullptr);
}

TEST(ResultTest, ValuesErrorsAndPropagation) {
  Result<int> q = Quarter(12);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(*q, 3);
  EXPECT_THAT(q.error(), IsOk());

  Result<int> bad = Quarter(6);  // 6 -> 3 -> odd
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "odd");
  EXPECT_TRUE(Is(bad.error(), kErrSentinel));
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(ResultTest, EmptyErrorIsABrokenInvariant) {
  EXPECT_THROW(
      {
        Result<int> r{Error{}};
        (void)r;
      },
      Panic);
}

}  // namespace
}  // namespace qx
