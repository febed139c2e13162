#include "framework/core/conditions/lag.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/core/kv/kv.h"
#include "framework/core/queue/queue.h"
#include "framework/core/util/mapstr.h"

namespace qx::conditions {
namespace {

class Store : public kv::KVStore {
 public:
  Result<std::optional<std::string>> GetValue(std::string_view b, std::string_view k) override {
    auto it = data_.find(std::string(b) + "/" + std::string(k));
    if (it == data_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Error AddValue(std::string_view b, std::string_view k, std::string_view v) override {
    data_[std::string(b) + "/" + std::string(k)] = std::string(v);
    return Error();
  }
  Result<bool> ExistsKey(std::string_view b, std::string_view k) override {
    return data_.count(std::string(b) + "/" + std::string(k)) > 0;
  }
  Error DeleteKey(std::string_view b, std::string_view k) override {
    data_.erase(std::string(b) + "/" + std::string(k));
    return Error();
  }

 private:
  std::map<std::string, std::string> data_;
};

// A backend with a fixed depth, a latest offset and one committed offset per consumer.
class Backend : public queue::SimpleQueueAPI, public queue::AdvancedQueueAPI {
 public:
  Error Close(std::string_view) override { return Error(); }
  Error Destroy(std::string_view) override { return Error(); }
  std::vector<std::string> GetQueues() override { return {}; }
  uint64_t GetStorageSize(std::string_view) override { return 0; }
  Error Init(std::string_view) override { return Error(); }
  std::string Name() override { return "test"; }
  Error Push(std::string_view, std::string_view) override { return Error(); }
  int64_t Depth(std::string_view) override { return depth; }
  std::pair<std::string, bool> Pop(std::string_view, std::chrono::milliseconds) override {
    return {"", false};
  }
  Result<std::shared_ptr<queue::ConsumerAPI>> AcquireConsumer(
      const queue::QueueConfig&, const queue::ConsumerConfig&) override {
    return NewError("unused");
  }
  Result<std::shared_ptr<queue::ProducerAPI>> AcquireProducer(const queue::QueueConfig&) override {
    return NewError("unused");
  }
  Result<bool> CommitOffset(const queue::QueueConfig&, const queue::ConsumerConfig& c,
                            const queue::Offset& o) override {
    committed[c.Key()] = o;
    return true;
  }
  Error DeleteOffset(const queue::QueueConfig&, const queue::ConsumerConfig&) override {
    return Error();
  }
  Result<queue::Offset> GetOffset(const queue::QueueConfig&,
                                  const queue::ConsumerConfig& c) override {
    auto it = committed.find(c.Key());
    if (it == committed.end()) return NewError("no offset");
    return it->second;
  }
  queue::Offset LatestOffset(const queue::QueueConfig&) override { return latest; }
  Error ReleaseConsumer(const queue::QueueConfig&, const queue::ConsumerConfig&,
                        const std::shared_ptr<queue::ConsumerAPI>&) override {
    return Error();
  }
  Error ReleaseProducer(const queue::QueueConfig&,
                        const std::shared_ptr<queue::ProducerAPI>&) override {
    return Error();
  }

  int64_t depth = 0;
  queue::Offset latest;
  std::map<std::string, queue::Offset> committed;
};

TEST(LagConditions, AskTheQueueFacade) {
  kv::RegisterKVHandler(std::make_shared<Store>());
  auto backend = std::make_shared<Backend>();
  queue::RegisterHandler("", backend);
  util::MapStr doc;

  // Without consumers: the depth against the allowed depth.
  backend->depth = 5;
  EXPECT_TRUE(NewQueueHasLagCondition({"jobs"})->Check(doc));
  EXPECT_FALSE(NewQueueHasLagCondition({"jobs>5"})->Check(doc));

  // With a consumer: its committed offset against the latest one.
  queue::QueueConfigPtr q = queue::GetOrInitConfig("jobs");
  queue::ConsumerConfig c = queue::NewConsumerConfig("jobs", "g", "n");
  ASSERT_FALSE(queue::SaveConsumerConfig(q->ID, c));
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
