#include "framework/core/s3/clients.h"

#include <gtest/gtest.h>

namespace qx::s3 {
namespace {

TEST(S3Clients, EmptyUntilStoredAndReplacedByName) {
  EXPECT_EQ(GetClient("backup"), nullptr);
  auto first = std::make_shared<Client>();
  auto second = std::make_shared<Client>();
  SetClient("backup", first);
  EXPECT_EQ(GetClient("backup"), first);
  EXPECT_EQ(GetClient("other"), nullptr);
  SetClient("backup", second);
  EXPECT_EQ(GetClient("backup"), second);
  SetClient("backup", nullptr);
  EXPECT_EQ(GetClient("backup"), nullptr);
  SetClient("never-stored", nullptr);
  EXPECT_EQ(GetClient("never-stored"), nullptr);
}

}  // namespace
}  // namespace qx::s3
