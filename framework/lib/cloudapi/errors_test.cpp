#include "framework/lib/cloudapi/errors.h"

#include <gtest/gtest.h>

namespace qx::cloudapi {
namespace {

TEST(CloudAPIErrorsTest, TextsAndIdentity) {
  EXPECT_EQ(kErrRecordNotFound.Message(), "record not found");
  EXPECT_EQ(kErrInvalidReturnValue.Message(), "returned value is not valid");
  EXPECT_FALSE(kErrRecordNotFound == NewError("record not found"));
  EXPECT_TRUE(Is(NewError("lookup", kErrRecordNotFound), kErrRecordNotFound));
}

}  // namespace
}  // namespace qx::cloudapi
