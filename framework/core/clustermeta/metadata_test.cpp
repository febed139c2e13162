#include "framework/core/clustermeta/metadata.h"

#include <gtest/gtest.h>

namespace qx::clustermeta {
namespace {

TEST(ClusterMetadata, Lookup) {
  try {
    (void)GetMetadata("");
    ADD_FAILURE() << "an empty id must raise";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "cluster id is nil");
  }
  EXPECT_EQ(GetMetadata("c1"), nullptr);

  auto md = std::make_shared<ClusterMetadata>(
      std::make_shared<const ClusterConfig>(ClusterConfig{"c1", "main", true}));
  SetMetadata("c1", md);
  EXPECT_EQ(GetMetadata("c1"), md);
  EXPECT_FALSE(md->IsAvailable());
  md->SetAvailable(true);
  EXPECT_TRUE(md->IsAvailable());
  auto disabled = std::make_shared<ClusterMetadata>(
      std::make_shared<const ClusterConfig>(ClusterConfig{"c2", "off", false}));
  disabled->SetAvailable(true);
  EXPECT_FALSE(disabled->IsAvailable());
  EXPECT_FALSE(ClusterMetadata(nullptr).IsAvailable());
  SetMetadata("c1", nullptr);
  EXPECT_EQ(GetMetadata("c1"), nullptr);
}

}  // namespace
}  // namespace qx::clustermeta
