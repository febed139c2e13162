#include "framework/core/queue/queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "framework/core/kv/kv.h"
#include "framework/core/queue/fakes.h"
#include "framework/core/queue/metadata.h"
#include "framework/core/stats/stats.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/time.h"
#include "platform/runtime/virtual_clock.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"
#include "tests/testing/panic_text.h"
#include "tests/testing/temp_dir.h"

namespace qx::queue {
namespace {

using ::qx::testing::HasErrorText;
using ::qx::testing::IsOk;

using ::qx::testing::PanicText;

// Each test starts from empty caches and gets a fresh store and backend.
class QueueFacade : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& [name, q] : GetAllConfigs()) EXPECT_TRUE(RemoveConfig(q));
    kv::RegisterKVHandler(store_);
    RegisterHandler("", backend_);
  }
  void TearDown() override {
    RegisterHandler("", nullptr);
    kv::RegisterKVHandler(nullptr);
  }
  QueueConfigPtr Make(std::string id, std::string name) {
    auto q = std::make_shared<QueueConfig>();
    q->ID = std::move(id);
    q->Name = std::move(name);
    return q;
  }
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
};

TEST(Offset, TextForms) {
  struct Case {
    std::string text;
    std::optional<Offset> want;  // nothing: refused with "invalid offset: <text>"
  };
  const Case cases[] = {
      {"3,100", Offset{3, 100, 0}}, {"3,100,2", Offset{3, 100, 2}}, {"-1,+5", Offset{-1, 5, 0}},
      {"3", std::nullopt},          {"1,2,3,4", std::nullopt},      {"x,5", std::nullopt},
      {"5,", std::nullopt},         {"1, 2", std::nullopt},         {"1,2x", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<Offset> got = ExtendConvertOffset(c.text);
    if (c.want) {
      ASSERT_THAT(got, IsOk()) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_THAT(got, HasErrorText("invalid offset: " + c.text));
    }
  }
  EXPECT_THAT(ExtendConvertOffset(""), HasErrorText("offset can't be empty"));
  EXPECT_EQ(*ConvertOffset("7,20,3"), std::make_pair(int64_t{7}, int64_t{20}));
  EXPECT_EQ((Offset{7, 20, 3}).String(), "7,20");
  EXPECT_EQ((Offset{7, 20, 3}).EncodeToString(), "7,20,3");
  Context ctx;
  ctx.UpdateInitOffset(1, 2, 3);
  ctx.UpdateNextOffset(4, 5);
  EXPECT_EQ(ctx.String(), "{4 5 0}->{1 2 3}");
}

TEST(Offset, Comparisons) {
  EXPECT_TRUE((Offset{2, 0, 0}).Equals(Offset{2, -1, 0}));
  EXPECT_FALSE((Offset{2, 5, 0}).Equals(Offset{2, 6, 0}));
  EXPECT_FALSE((Offset{1, 5, 0}).Equals(Offset{2, 5, 0}));
  EXPECT_TRUE((Offset{2, 5, 1}).Equals(Offset{2, 5, 9}));

  EXPECT_TRUE((Offset{0, 0, 2}).LatestThan(Offset{9, 0, 1}));
  EXPECT_FALSE((Offset{9, 0, 1}).LatestThan(Offset{0, 0, 2}));
  EXPECT_TRUE((Offset{3, 0, 1}).LatestThan(Offset{2, 99, 1}));
  EXPECT_TRUE((Offset{3, 5, 1}).LatestThan(Offset{3, 4, 1}));
  EXPECT_FALSE((Offset{3, 5, 1}).LatestThan(Offset{3, 5, 1}));
}

TEST(QueueWithoutBackends, Refusals) {
  kv::RegisterKVHandler(nullptr);
  EXPECT_EQ(PanicText([] { GetOrInitConfig(""); }), "queue config key can't be empty");
  // Looking a queue up reads the store on a cache miss: refused by the key-value facade.
  EXPECT_EQ(PanicText([] { GetOrInitConfig("orders"); }), "kv store handler is not registered");
  EXPECT_EQ(PanicText([] { SmartGetConfig("orders"); }), "kv store handler is not registered");

  auto q = std::make_shared<QueueConfig>();
  q->ID = "id1";
  q->Name = "orders";
  EXPECT_EQ(PanicText([&] { IgnoreError(Push(q, "x")); }), "no queue handler was found");
  EXPECT_EQ(PanicText([&] { Depth(q); }), "no queue handler was found");
  EXPECT_EQ(PanicText([&] { LatestOffset(q); }), "no queue handler was found");
  EXPECT_EQ(PanicText([&] { IgnoreError(GetOffset(q, ConsumerConfig{}).error()); }),
            "no queue handler was found");
  EXPECT_EQ(PanicText([] { LatestOffset(nullptr); }), "queue name can't be nil");
  EXPECT_TRUE(GetQueues().empty());
  EXPECT_THAT(EmptyQueue(nullptr), HasErrorText("invalid queue config"));

  // Another type registered, none for this one.
  auto other = std::make_shared<MemoryBackend>();
  RegisterHandler("disk", other);
  q->Type = "kafka";
  EXPECT_EQ(PanicText([&] { LatestOffset(q); }), "no handler registered for queue [orders][kafka]");
  RegisterHandler("disk", nullptr);
}

TEST_F(QueueFacade, RegisterConfigIdAndNameRules) {
  QueueConfigPtr by_name = Make("", "jobs");
  RegisterConfig(by_name);
  EXPECT_EQ(by_name->ID, util::MD5digest("jobs"));
  QueueConfigPtr by_id = Make("abc", "");
  RegisterConfig(by_id);
  EXPECT_EQ(by_id->Name, "abc");
  EXPECT_EQ(PanicText([&] { RegisterConfig(Make("", "")); }), "queue name is empty");
  EXPECT_TRUE(store_->data.count("queue_configs/abc"));
}

TEST_F(QueueFacade, GetOrInitConfigMakesOnceAndKeepsCreated) {
  runtime::VirtualClock clock;
  QueueConfigPtr q = GetOrInitConfig("orders");
  EXPECT_EQ(q->ID, "12c500ed0b7879105fb46af0f246be87");
  EXPECT_EQ(q->Source, "dynamic");
  EXPECT_EQ(q->Type, "");
  EXPECT_EQ(q->Created, "2026-01-01 00:00:00 +0000 UTC");
  int writes = store_->writes;
  EXPECT_EQ(GetOrInitConfig("orders"), q);
  EXPECT_EQ(store_->writes, writes);

  // A later registration (a label change) keeps the first time.
  clock.Advance(std::chrono::seconds(90));
  EXPECT_EQ(AdvancedGetOrInitConfig("", "orders", util::MapStr{{"env", "prod"}}), q);
  EXPECT_EQ(store_->writes, writes + 1);
  EXPECT_EQ(q->Created, "2026-01-01 00:00:00 +0000 UTC");

  // Found again from the store alone (a new process): the stored fields come back.
  RemoveConfig(q);
  QueueConfigPtr again = GetConfigByUUID(q->ID);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Name, "orders");
  EXPECT_EQ(again->Created, q->Created);
  EXPECT_EQ(util::ToString(again->Labels()->map()["env"]), "prod");
}

TEST_F(QueueFacade, LabelChangeThroughTheIdKeepsTheName) {
  QueueConfigPtr q = GetOrInitConfig("orders");
  QueueConfigPtr same = AdvancedGetOrInitConfig("", q->ID, util::MapStr{{"env", "prod"}});
  EXPECT_EQ(same, q);
  EXPECT_EQ(q->Name, "orders");
  EXPECT_EQ(GetConfigByKey("orders"), q);
  EXPECT_EQ(GetConfigByKey(q->ID), nullptr);
  EXPECT_THAT(store_->data["queue_configs/" + q->ID], ::testing::HasSubstr(R"("name":"orders")"));
}

TEST_F(QueueFacade, LabelsAndSelectors) {
  EXPECT_FALSE(LabelsChanged(util::MapStr{{"a", 1}}, std::nullopt));
  EXPECT_TRUE(LabelsChanged(std::nullopt, util::MapStr{{"a", 1}}));
  EXPECT_TRUE(LabelsChanged(util::MapStr{{"a", 1}}, util::MapStr{{"a", "1"}}));
  EXPECT_FALSE(LabelsChanged(util::MapStr{{"a", 1}, {"b", 2}}, util::MapStr{{"a", 1}}));

  QueueConfigPtr prod = AdvancedGetOrInitConfig("", "p", util::MapStr{{"env", "prod"}, {"n", 1}});
  AdvancedGetOrInitConfig("", "bare", std::nullopt);
  AdvancedGetOrInitConfig("", "dev", util::MapStr{{"env", "dev"}});
  EXPECT_THAT(GetConfigByLabels(util::MapStr{{"env", "prod"}}), ::testing::ElementsAre(prod));
  EXPECT_THAT(GetConfigByLabels(util::MapStr{{"n", "1"}}), ::testing::ElementsAre(prod));
  EXPECT_TRUE(GetConfigByLabels(util::MapStr{}).empty());

  QueueSelector sel;
  sel.Ids = {prod->ID, "missing"};
  sel.Keys = {"p"};
  sel.Labels = util::MapStr{{"env", "prod"}};
  EXPECT_THAT(GetConfigBySelector(sel), ::testing::ElementsAre(prod, prod, prod));
}

TEST_F(QueueFacade, ConsumersAndCommits) {
  ConsumerConfig c = NewConsumerConfig("q", "g", "n");
  EXPECT_EQ(c.ID(), util::MD5digest("q_g_n"));
  EXPECT_EQ(c.Key(), "g-n");
  EXPECT_EQ(c.FetchMaxBytes, 20971520);
  EXPECT_EQ(c.FetchMaxMessages, 500);
  EXPECT_EQ(c.ConsumeTimeoutInSeconds, 60);
  EXPECT_EQ(c.String(), "group:g,name:n,id:" + c.ID() + ",source:dynamic, simple:false");

  QueueConfigPtr q = GetOrInitConfig("q");
  ConsumerConfig a = NewConsumerConfig("q", "g", "a");
  ConsumerConfig b = NewConsumerConfig("q", "g", "b");
  ASSERT_THAT(SaveConsumerConfig(q->ID, a), IsOk());
  auto [got, found] = GetConsumerConfig(q->ID, "g", "a");
  ASSERT_TRUE(found);
  EXPECT_EQ(got.ToValue(), a.ToValue());
  EXPECT_EQ(GetConsumerConfigID(q->ID, a.ID()).first.Name, "a");

  // b is no consumer of the queue: its commit is refused even though a is stored.
  EXPECT_THAT(CommitOffset(q, b, Offset{1, 1, 1}),
              HasErrorText("consumer g-b for queue " + q->ID + " was not found"));
  EXPECT_TRUE(backend_->offsets.empty());
  ASSERT_THAT(CommitOffset(q, a, Offset{1, 2, 3}), IsOk());
  EXPECT_EQ(*GetOffset(q, a), (Offset{1, 2, 3}));

  EXPECT_THAT(RemoveConsumer("nope", "g-a"), HasErrorText("consumer not found"));
  ASSERT_THAT(SaveConsumerConfig(q->ID, b), IsOk());
  ASSERT_THAT(RemoveAllConsumers(q), IsOk());
  EXPECT_FALSE(GetConsumerConfigsByQueueID(q->ID).second);
  EXPECT_TRUE(backend_->offsets.empty());
}

// A store whose reads park the calling task until `open` is set, as a store over the network
// does while its answer is on the way.
class ParkingStore final : public MemoryStore {
 public:
  Result<std::optional<std::string>> GetValue(std::string_view b, std::string_view k) override {
    reads.fetch_add(1);
    open.Wait();
    return MemoryStore::GetValue(b, k);
  }
  runtime::Event open;
  std::atomic<int> reads{0};
};

// The consumer lock is held across the store's calls, which may park the task: a second task
// on the same processor thread must park on the lock too, not block the thread that the
// first one needs to go on.
TEST_F(QueueFacade, ConsumerReadsParkWhileTheStoreAnswers) {
  runtime::VirtualClock clock;
  auto store = std::make_shared<ParkingStore>();
  kv::RegisterKVHandler(store);
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!done.load()) {
      std::fprintf(stderr, "consumer reads deadlocked on the consumer lock\n");
      std::_Exit(1);
    }
  });
  int found = 0;
  qx::testing::InRuntime(
      [&] {
        runtime::WaitGroup readers;
        for (int i = 0; i < 2; ++i) {
          readers.Add(1);
          runtime::Spawn([&] {
            found += GetConsumerConfigsByQueueID("q").second ? 1 : 0;
            readers.Done();
          });
        }
        while (store->reads.load() == 0) runtime::Sleep(std::chrono::milliseconds(1));
        runtime::Sleep(std::chrono::milliseconds(10));  // the second reader reaches the lock
        store->open.Set();
        readers.Wait();
      },
      1);
  done.store(true);
  watchdog.join();
  EXPECT_EQ(store->reads.load(), 2);
  EXPECT_EQ(found, 0);
}

TEST_F(QueueFacade, EarliestOffset) {
  QueueConfigPtr q = GetOrInitConfig("lagging");
  const std::pair<const char*, Offset> at[] = {
      {"x", Offset{2, 50, 1}}, {"y", Offset{1, 90, 2}}, {"z", Offset{1, 40, 7}}};
  for (const auto& [name, o] : at) {
    ConsumerConfig c = NewConsumerConfig("lagging", "g", name);
    ASSERT_THAT(SaveConsumerConfig(q->ID, c), IsOk());
    backend_->offsets[c.Key()] = o;
  }
  ASSERT_THAT(SaveConsumerConfig(q->ID, NewConsumerConfig("lagging", "g", "unread")), IsOk());
  auto [n, earliest] = GetEarlierOffsetByQueueID("lagging");
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(earliest, (Offset{1, 40, 7}));
  EXPECT_EQ(GetEarlierOffsetStrByQueueID(q->ID), (Offset{1, 40, 7}));
  EXPECT_EQ(GetEarlierOffsetStrByQueueID(GetOrInitConfig("idle")->ID), Offset{});
  EXPECT_EQ(PanicText([] { GetEarlierOffsetStrByQueueID("missing"); }),
            "queue [missing] was not found");
}

TEST_F(QueueFacade, AcquireContentionAndExpiry) {
  runtime::VirtualClock clock;
  TimestampProvider& p = RegisteredTimestampProvider();
  QueueConfigPtr q = GetOrInitConfig("shared");
  ConsumerConfig c = NewConsumerConfig("shared", "g", "n");
  c.ConsumeTimeoutInSeconds = 30;

  ASSERT_THAT(AcquireConsumer(q, c, "B"), IsOk());
  stats::Timestamp("consumer", c.ID() + ".last_active", runtime::WallNow());
  EXPECT_THAT(AcquireConsumer(q, c, "A"), HasErrorText("the consumer is in fighting list"));
  EXPECT_EQ(p.Count("consumer:" + q->ID + "." + c.ID() + ".contend"), 1);
  // The holder itself goes to the backend again.
  ASSERT_THAT(AcquireConsumer(q, c, "B"), IsOk());
  EXPECT_EQ(backend_->acquired, 2);

  clock.Advance(std::chrono::seconds(31));
  EXPECT_THAT(AcquireConsumer(q, c, "A"),
              HasErrorText("consumer:g-n is already in fighting list, but expired in: 31, "
                           "remove it from the fighting list"));
  ASSERT_THAT(AcquireConsumer(q, c, "A"), IsOk());
  EXPECT_EQ(backend_->acquired, 3);
  ASSERT_THAT(ReleaseConsumer(q, c, nullptr), IsOk());
  ASSERT_THAT(AcquireConsumer(q, c, "B"), IsOk());
  EXPECT_EQ(PanicText([&] { IgnoreError(AcquireConsumer(q, c, "").error()); }),
            "clientID can't be nil");
}

// A backend whose first AcquireConsumer waits at a gate, so that a second client asks while
// the first is still being served.
class GatedBackend : public MemoryBackend {
 public:
  Result<std::shared_ptr<ConsumerAPI>> AcquireConsumer(const QueueConfig& q,
                                                       const ConsumerConfig& c) override {
    if (calls++ == 0) {
      entered.Set();
      gate.Wait();
    }
    return MemoryBackend::AcquireConsumer(q, c);
  }
  std::atomic<int> calls{0};
  runtime::Event entered, gate;
};

TEST_F(QueueFacade, AcquireHoldsTheConsumerWhileTheBackendIsAsked) {
  auto gated = std::make_shared<GatedBackend>();
  RegisterHandler("", gated);
  QueueConfigPtr q = GetOrInitConfig("raced");
  ConsumerConfig c = NewConsumerConfig("raced", "g", "n");
  qx::testing::InRuntime(
      [&] {
        Result<std::shared_ptr<ConsumerAPI>> first = errors::New("not run");
        runtime::WaitGroup wg;
        wg.Add(1);
        runtime::Spawn([&] {
          first = AcquireConsumer(q, c, "A");
          wg.Done();
        });
        gated->entered.Wait();
        EXPECT_THAT(AcquireConsumer(q, c, "B"), HasErrorText("the consumer is in fighting list"));
        gated->gate.Set();
        wg.Wait();
        EXPECT_THAT(first, IsOk());
        EXPECT_THAT(AcquireConsumer(q, c, "B"), HasErrorText("the consumer is in fighting list"));
        EXPECT_EQ(gated->acquired, 1);
      },
      2);

  // A backend that refuses, or none at all, gives the hold back: the next client is not
  // turned away.
  ASSERT_THAT(ReleaseConsumer(q, c, nullptr), IsOk());
  gated->acquire_error = errors::New("backend down");
  EXPECT_THAT(AcquireConsumer(q, c, "A"), HasErrorText("backend down"));
  gated->acquire_error = Error();
  RegisterHandler("", nullptr);
  EXPECT_EQ(PanicText([&] { IgnoreError(AcquireConsumer(q, c, "C").error()); }),
            "no queue handler was found");
  RegisterHandler("", gated);
  EXPECT_THAT(AcquireConsumer(q, c, "B"), IsOk());
}

TEST_F(QueueFacade, OperationsReachTheBackend) {
  QueueConfigPtr q = GetOrInitConfig("work");
  ASSERT_THAT(Push(q, "m1"), IsOk());
  ASSERT_THAT(Push(q, "m2"), IsOk());
  EXPECT_EQ(Depth(q), 2);
  EXPECT_EQ(GetQueues()[""], std::vector<std::string>{q->ID});
  EXPECT_THAT(EmptyQueue(q), HasErrorText("queue type [] does not support purging"));
  ASSERT_THAT(Destroy(q), IsOk());
  EXPECT_EQ(Depth(q), 0);
}

TEST_F(QueueFacade, MetadataFileIsReplacedWholeWithABackup) {
  qx::testing::TempDir dir;
  std::string path = dir.Write("queue/configs", "{\"old\":{}}");
  GetOrInitConfig("first");
  ASSERT_THAT(PersistQueueMetadataTo(path), IsOk());
  EXPECT_EQ(*util::FileGetContent(path + ".bak"), "{\"old\":{}}");
  std::string first = *util::FileGetContent(path);
  EXPECT_EQ(first, GetAllConfigBytes());
  EXPECT_THAT(first, ::testing::HasSubstr(R"("first":{)"));
  EXPECT_FALSE(util::FileExists(path + ".tmp"));

  GetOrInitConfig("second");
  ASSERT_THAT(PersistQueueMetadataTo(path), IsOk());
  EXPECT_EQ(*util::FileGetContent(path + ".bak"), first);
  EXPECT_THAT(*util::FileGetContent(path), ::testing::HasSubstr(R"("second":{)"));

  // A directory that cannot take the temporary file: the error is given and the file stays.
  EXPECT_FALSE(PersistQueueMetadataTo(dir.Path("missing/configs")).ok());
}

}  // namespace
}  // namespace qx::queue
