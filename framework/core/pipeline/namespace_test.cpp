#include "framework/core/pipeline/namespace.h"

#include <gtest/gtest.h>

#include "tests/testing/matchers.h"

namespace qx::pipeline {
namespace {

// A processor named by its configuration's "name".
class Named final : public Processor {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  Error Process(Context&) override { return {}; }

 private:
  std::string name_;
};

class NamedPlugin final : public ProcessorPlugin {
 public:
  pipeline::ProcessorConstructor ProcessorConstructor() const override {
    return [](const config::Config& cfg) -> Result<std::shared_ptr<Processor>> {
      Result<std::string> name = cfg.String("name", -1);
      if (!name) return name.error();
      return std::shared_ptr<Processor>(std::make_shared<Named>(*name));
    };
  }
};

TEST(NamespaceTest, FindsRegisteredPluginsAndBuildsFromConfig) {
  std::unique_ptr<Namespace> ns = NewNamespace();
  EXPECT_EQ(ns->FindProcessor("named"), nullptr);
  ns->RegisterProcessor("named", std::make_shared<NamedPlugin>());
  std::shared_ptr<ProcessorPlugin> plugin = ns->FindProcessor("named");
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(ns->FindFilter("named"), nullptr);  // filters are a map of their own
  EXPECT_EQ(GlobalNamespace().FindProcessor("named"), nullptr);

  Result<config::Config> cfg = config::NewConfigWithYAML("name: fetch\n", "test");
  ASSERT_THAT(cfg, qx::testing::IsOk());
  Result<std::shared_ptr<Processor>> p = plugin->ProcessorConstructor()(*cfg);
  ASSERT_THAT(p, qx::testing::IsOk());
  EXPECT_EQ((*p)->Name(), "fetch");
}

}  // namespace
}  // namespace qx::pipeline
