#include "framework/core/pipeline/pipeline_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/json/json.h"
#include "tests/testing/matchers.h"
#include "tests/testing/panic_text.h"

namespace qx::pipeline {
namespace {

using qx::testing::IsOk;
using qx::testing::PanicText;

constexpr std::string_view kYAML = R"(
name: crawler
enabled: true
singleton: true
auto_start: true
keep_running: true
retry_delay_in_ms: 5000
max_running_in_ms: 60000
logging:
  enabled: true
processor:
  - dump_hash:
      prefix: a
  - json_indexing:
      bulk: [1, 2]
strict_contract: false
labels:
  team: web
canvas_layout:
  x: 1
transient: true
unknown_key: ignored
)";

PipelineConfigV2 Parse(std::string_view yaml) {
  Result<config::Config> tree = config::NewConfigWithYAML(yaml, "test");
  EXPECT_THAT(tree, IsOk());
  PipelineConfigV2 cfg;
  EXPECT_THAT(tree->Unpack(&cfg), IsOk());
  return cfg;
}

TEST(PipelineConfigTest, UnpacksAndWritesJSON) {
  PipelineConfigV2 cfg = Parse(kYAML);
  EXPECT_EQ(cfg.Name, "crawler");
  EXPECT_EQ(cfg.Enabled, true);
  EXPECT_EQ(cfg.RetryDelayInMs, 5000);
  EXPECT_EQ(cfg.MaxRunningInMs, 60000);
  EXPECT_TRUE(cfg.Logging.Enabled);
  EXPECT_EQ(cfg.Processors.size(), 2u);
  EXPECT_EQ(cfg.StrictContract, false);
  EXPECT_FALSE(cfg.Transient);  // not read from configuration
  cfg.Base.ID = "p1";
  EXPECT_EQ(json::Write(cfg.ToValue()).value(),
            R"({"auto_start":true,"canvas_layout":{"x":1},"enabled":true,"id":"p1",)"
            R"("keep_running":true,"labels":{"team":"web"},"logging":{"enabled":true},)"
            R"("max_running_in_ms":60000,"name":"crawler","processor":[{"dump_hash":)"
            R"({"prefix":"a"}},{"json_indexing":{"bulk":[1,2]}}],"retry_delay_in_ms":5000,)"
            R"("singleton":true,"strict_contract":false,"transient":false})");

  EXPECT_EQ(json::Write(PipelineConfigV2().ToValue()).value(),
            R"({"auto_start":false,"keep_running":false,"labels":null,"logging":{"enabled":false},)"
            R"("max_running_in_ms":0,"processor":null,"retry_delay_in_ms":0,"singleton":false,)"
            R"("transient":false})");
}

TEST(PipelineConfigTest, ProcessorsBecomeConfigurationTrees) {
  PipelineConfigV2 cfg = Parse(kYAML);
  Result<std::vector<config::Config>> list = cfg.GetProcessorsConfig();
  ASSERT_THAT(list, IsOk());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].String("dump_hash.prefix", -1).value(), "a");
  EXPECT_EQ((*list)[1].Int("json_indexing.bulk.1", -1).value(), 2);

  EXPECT_TRUE(PipelineConfigV2().GetProcessorsConfig().value().empty());

  // A processor nested deeper than a tree may be fails, and so does comparing it.
  conftree::Any deep = 1;
  for (int i = 0; i < conftree::kMaxDepth + 1; i++) deep = conftree::Any::Map({{"n", deep}});
  PipelineConfigV2 bad;
  bad.Processors.push_back(AnyMap{{"deep", deep}});
  Result<std::vector<config::Config>> failed = bad.GetProcessorsConfig();
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().Message(),
              ::testing::StartsWith("failed to parse processor config: "));
  EXPECT_THAT(PanicText([&] { (void)bad.Equals(bad); }),
              ::testing::StartsWith("failed to parse processor config: "));
}

TEST(PipelineConfigTest, Equals) {
  const PipelineConfigV2 base = Parse(kYAML);
  struct Case {
    const char* name;
    std::function<void(PipelineConfigV2&)> change;
    bool want;
  };
  const Case cases[] = {
      {"same", [](PipelineConfigV2&) {}, true},
      {"singleton", [](PipelineConfigV2& c) { c.Singleton = false; }, true},
      {"fields not compared",
       [](PipelineConfigV2& c) {
         c.MaxRunningInMs = 1, c.StrictContract.reset(), c.Labels.clear(), c.CanvasLayout.clear();
         c.Transient = true, c.Base.ID = "other";
       },
       true},
      {"enabled absent", [](PipelineConfigV2& c) { c.Enabled.reset(); }, true},
      {"enabled differs", [](PipelineConfigV2& c) { c.Enabled = false; }, false},
      {"name", [](PipelineConfigV2& c) { c.Name = "other"; }, false},
      {"auto start", [](PipelineConfigV2& c) { c.AutoStart = false; }, false},
      {"keep running", [](PipelineConfigV2& c) { c.KeepRunning = false; }, false},
      {"retry delay", [](PipelineConfigV2& c) { c.RetryDelayInMs = 1; }, false},
      {"logging", [](PipelineConfigV2& c) { c.Logging.Enabled = false; }, false},
      {"fewer processors", [](PipelineConfigV2& c) { c.Processors.pop_back(); }, false},
      {"processor value",
       [](PipelineConfigV2& c) {
         c.Processors[0] = AnyMap{{"dump_hash", conftree::Any::Map({{"prefix", "b"}})}};
       },
       false},
      {"processor key added",
       [](PipelineConfigV2& c) {
         c.Processors[1] =
             AnyMap{{"json_indexing",
                     conftree::Any::Map({{"bulk", conftree::Any::List({1, 2})}, {"more", true}})}};
       },
       false},
      {"processors swapped",
       [](PipelineConfigV2& c) { std::swap(c.Processors[0], c.Processors[1]); }, false},
  };
  for (const Case& c : cases) {
    PipelineConfigV2 other = base;
    c.change(other);
    EXPECT_EQ(base.Equals(other), c.want) << c.name;
    EXPECT_EQ(other.Equals(base), c.want) << c.name;
  }
}

TEST(PipelineConfigTest, EqualsWithoutProcessorsRaises) {
  PipelineConfigV2 none;
  PipelineConfigV2 some = Parse(kYAML);
  EXPECT_EQ(PanicText([&] { (void)none.Equals(none); }),
            "invalid pipeline config, src is nil:true, target is nil:true");
  none.Name = some.Name, none.AutoStart = true, none.KeepRunning = true;
  none.RetryDelayInMs = some.RetryDelayInMs, none.Logging.Enabled = true;
  EXPECT_EQ(PanicText([&] { (void)some.Equals(none); }),
            "invalid pipeline config, src is nil:false, target is nil:true");
  // Fields that differ decide before the processors are looked at.
  none.Name = "other";
  EXPECT_FALSE(some.Equals(none));
}

}  // namespace
}  // namespace qx::pipeline
