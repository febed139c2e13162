#include "framework/core/conditions/lag.h"

#include <gtest/gtest.h>

#include "framework/core/kv/kv.h"
#include "framework/core/queue/fakes.h"
#include "framework/core/queue/queue.h"
#include "framework/core/util/mapstr.h"
#include "tests/testing/matchers.h"
#include "tests/testing/memory_kv.h"

namespace qx::conditions {
namespace {

using ::qx::testing::IsOk;

TEST(LagConditions, AskTheQueueFacade) {
  kv::RegisterKVHandler(std::make_shared<testing::MemoryKV>());
  auto backend = std::make_shared<queue::MemoryBackend>();
  queue::RegisterHandler("", backend);
  util::MapStr doc;

  // Without consumers: the depth against the allowed depth.
  backend->messages[queue::GetOrInitConfig("jobs")->ID].resize(5);
  EXPECT_TRUE(NewQueueHasLagCondition({"jobs"})->Check(doc));
  EXPECT_FALSE(NewQueueHasLagCondition({"jobs>5"})->Check(doc));

  // With a consumer: its committed offset against the latest one.
  queue::QueueConfigPtr q = queue::GetOrInitConfig("jobs");
  queue::ConsumerConfig c = queue::NewConsumerConfig("jobs", "g", "n");
  ASSERT_THAT(queue::SaveConsumerConfig(q->ID, c), IsOk());
  backend->latest = queue::Offset{1, 10, 0};
  ASSERT_TRUE(queue::CommitOffset(q, c, queue::Offset{1, 4, 0}).has_value());
  EXPECT_TRUE(NewQueueHasLagCondition({"jobs>100"})->Check(doc));
  ConsumerHasLag consumer("jobs", "g", "n");
  EXPECT_TRUE(consumer.Check(doc));
  ASSERT_TRUE(queue::CommitOffset(q, c, queue::Offset{1, 10, 0}).has_value());
  EXPECT_FALSE(NewQueueHasLagCondition({"jobs"})->Check(doc));
  EXPECT_FALSE(consumer.Check(doc));
  EXPECT_FALSE(ConsumerHasLag("missing", "g", "n").Check(doc));

  // The facade's refusals (no backend, no store) read as no lag.
  queue::RegisterHandler("", nullptr);
  EXPECT_FALSE(consumer.Check(doc));
  kv::RegisterKVHandler(nullptr);
  EXPECT_FALSE(NewQueueHasLagCondition({"other"})->Check(doc));
}

}  // namespace
}  // namespace qx::conditions
