#include "framework/core/queue/queue.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/core/kv/kv.h"

namespace qx::queue {
namespace {

TEST(Offset, Equals) {
  EXPECT_TRUE((Offset{1, 5, 0}).Equals(Offset{1, 5, 9}));
  EXPECT_TRUE((Offset{1, 0, 0}).Equals(Offset{1, -3, 0}));
  EXPECT_FALSE((Offset{1, 5, 0}).Equals(Offset{2, 5, 0}));
  EXPECT_FALSE((Offset{1, 5, 0}).Equals(Offset{1, 6, 0}));
}

TEST(Queue, WithoutBackends) {
  EXPECT_EQ(GetOrInitConfig("").error().Message(), "queue config key can't be empty");
  Result<QueueConfigPtr> q = GetOrInitConfig("orders");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ((*q)->ID, "12c500ed0b7879105fb46af0f246be87");
  EXPECT_EQ((*q)->Source, "dynamic");
  EXPECT_EQ(GetOrInitConfig("orders")->get(), q->get());
  EXPECT_EQ(SmartGetConfig((*q)->ID).get(), q->get());
  EXPECT_EQ(SmartGetConfig("nothing"), nullptr);
  EXPECT_FALSE(GetConsumerConfigsByQueueID((*q)->ID).second);

  EXPECT_EQ(LatestOffset(*q).error(), kErrNoQueueHandler);
  EXPECT_EQ(Depth(*q).error(), kErrNoQueueHandler);
  EXPECT_EQ(GetOffset(*q, ConsumerConfig{}).error(), kErrNoQueueHandler);
  EXPECT_EQ(LatestOffset(nullptr).error().Message(), "queue name can't be nil");
  EXPECT_EQ(GetEarlierOffsetStrByQueueID("missing").error().Message(),
            "queue [missing] was not found");
  Result<Offset> none = GetEarlierOffsetStrByQueueID("orders");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->SameAs(Offset{}));
}

class MemoryStore : public kv::KVStore {
 public:
  Result<std::optional<std::string>> GetValue(std::string_view b, std::string_view k) override {
    auto it = data.find(std::string(b) + "/" + std::string(k));
    if (it == data.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Error AddValue(std::string_view b, std::string_view k, std::string_view v) override {
    data[std::string(b) + "/" + std::string(k)] = std::string(v);
    return Error();
  }
  Result<bool> ExistsKey(std::string_view, std::string_view) override { return false; }
  Error DeleteKey(std::string_view, std::string_view) override { return Error(); }
  std::map<std::string, std::string> data;
};

class FixedBackend : public QueueHandler {
 public:
  Result<Offset> LatestOffset(const QueueConfig&) override { return Offset{3, 10, 1}; }
  Result<Offset> GetOffset(const QueueConfig&, const ConsumerConfig& c) override {
    if (c.Name == "a") return Offset{2, 50, 7};
    if (c.Name == "b") return Offset{2, 20, 8};
    return NewError("unreadable");
  }
  Result<int64_t> Depth(const QueueConfig&) override { return 42; }
};

TEST(Queue, WithBackendAndStore) {
  auto store = std::make_shared<MemoryStore>();
  kv::RegisterKVHandler(store);
  RegisterConfig(QueueConfig{"qid1", "jobs", "file", "mem"});
  EXPECT_TRUE(store->data.count("queue_configs/qid1"));
  store->data["queue_consumers/qid1"] =
      R"({"g-a":{"group":"g","name":"a"},"g-b":{"group":"g","name":"b"},)"
      R"("g-c":{"group":"g","name":"c"}})";

  QueueConfigPtr q = SmartGetConfig("jobs");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(LatestOffset(q).error(), kErrNoQueueHandler);
  RegisterQueueHandler("other", std::make_shared<FixedBackend>());
  EXPECT_EQ(LatestOffset(q).error().Message(), "no handler registered for queue [jobs][mem]");
  RegisterQueueHandler("mem", std::make_shared<FixedBackend>());
  EXPECT_EQ(*Depth(q), 42);
  EXPECT_TRUE(LatestOffset(q)->SameAs(Offset{3, 10, 1}));

  auto [consumers, found] = GetConsumerConfigsByQueueID("qid1");
  EXPECT_TRUE(found);
  EXPECT_EQ(consumers.size(), 3u);
  auto [b, has_b] = GetConsumerConfig("qid1", "g", "b");
  EXPECT_TRUE(has_b);
  EXPECT_EQ(b.Name, "b");
  EXPECT_FALSE(GetConsumerConfig("qid1", "g", "z").second);
  // The lowest readable offset; the unreadable consumer is skipped.
  EXPECT_TRUE(GetEarlierOffsetStrByQueueID("qid1")->SameAs(Offset{2, 20, 8}));

  RegisterQueueHandler("mem", nullptr);
  RegisterQueueHandler("other", nullptr);
  kv::RegisterKVHandler(nullptr);
}

}  // namespace
}  // namespace qx::queue
