#include <gtest/gtest.h>

#include "framework/lib/conftree/config.h"

namespace qx::conftree {
namespace {
TEST(MergeTest, Placeholder) {}
}  // namespace
}  // namespace qx::conftree
