// Test support: request sets from YAML texts, prepared as a run prepares them.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "domain/config.h"
#include "framework/lib/conftree/yaml/yaml.h"
#include "tests/testing/matchers.h"

namespace qx::loader {

// The set unpacked from `yaml` and prepared by Init (tables reset first); failures fail the
// calling test.
inline domain::LoaderConfig Prepared(std::string_view yaml) {
  domain::LoaderConfig set;
  Result<conftree::ConfigPtr> tree = conftree::yaml::NewConfig(yaml);
  EXPECT_TRUE(tree.has_value()) << tree.error().Message();
  if (!tree) return set;
  Error err = (*tree)->Unpack(&set);
  EXPECT_THAT(err, ::qx::testing::IsOk()) << err.Message();
  set.runner.reset_context = true;
  err = set.Init();
  EXPECT_THAT(err, ::qx::testing::IsOk()) << err.Message();
  return set;
}

}  // namespace qx::loader
