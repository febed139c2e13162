#include "framework/modules/queue/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/core/global/registry.h"
#include "framework/core/kv/kv.h"
#include "framework/core/queue/fakes.h"
#include "framework/core/queue/queue.h"
#include "framework/core/stats/stats.h"
#include "framework/core/util/files.h"
#include "framework/core/webapi/routes.h"
#include "framework/modules/queue/common/metadata.h"
#include "platform/json/json.h"
#include "tests/testing/matchers.h"
#include "tests/testing/panic_text.h"
#include "tests/testing/temp_dir.h"

namespace qx::queue {
namespace {

using ::qx::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

struct Answer {
  int code = 0;
  std::string body;
  value::Value json;

  // The text of a member path ("a.b") of the JSON answer; "<absent>" when missing.
  std::string Text(std::string_view path) const {
    const value::Value* v = &json;
    size_t start = 0;
    while (v != nullptr && start <= path.size()) {
      size_t dot = path.find('.', start);
      std::string_view part = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
      v = v->Find(part);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (v == nullptr) return "<absent>";
    if (v->is_string()) return std::string(v->AsString());
    return *json::Write(*v);
  }
  std::vector<std::string> Keys(std::string_view member = {}) const {
    const value::Value* v = member.empty() ? &json : json.Find(member);
    std::vector<std::string> out;
    if (v != nullptr) {
      for (const auto& e : v->Entries()) out.push_back(e.key);
    }
    return out;
  }
};

// Runs the handler registered for method and route in the API table (the UI table holds the
// same handler) on a recorded request.
Answer Serve(std::string_view method, std::string_view route, std::string_view uri,
             webapi::Params ps = {}, std::string_view body = {}) {
  InitAPI();
  std::optional<webapi::Handle> h = webapi::FindAPIHandler(method, route);
  EXPECT_TRUE(h.has_value()) << method << " " << route;
  Answer a;
  if (!h) return a;
  webapi::ResponseRecorder rec;
  auto r = webapi::Request::New(method, uri, body);
  (*h)(rec, *r, ps);
  a.code = rec.Code();
  a.body = rec.Body();
  Result<value::Value> parsed = json::Read(a.body);
  EXPECT_TRUE(parsed.has_value()) << a.body;
  if (parsed) a.json = *parsed;
  return a;
}

constexpr std::string_view kStats = "/queue/:id/stats";
constexpr std::string_view kScroll = "/queue/:id/_scroll";
constexpr std::string_view kOffset = "/queue/:id/consumer/:consumer_id/offset";
constexpr std::string_view kConsumer = "/queue/:id/consumer/:consumer_id";

// Fresh caches, store and backend per test, and a node data directory for the metadata file.
class QueueRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& [name, q] : GetAllConfigs()) RemoveConfig(q);
    env::EnvPtr e = env::EmptyEnv();
    config::SystemConfig sys = *e->GetSystemConfig();
    sys.path.data = dir_.Path("data");
    sys.node.id = "n1";
    e->SetSystemConfig(sys);
    global::RegisterEnv(e);
    env_ = e;
    kv::RegisterKVHandler(store_);
    RegisterHandler("", backend_);
  }
  void TearDown() override {
    RegisterHandler("", nullptr);
    RegisterHandler("disk", nullptr);
    kv::RegisterKVHandler(nullptr);
  }
  // A queue of the type with consumers of group "g" named as given.
  QueueConfigPtr MakeQueue(std::string_view name, std::vector<std::string> consumers = {},
                           std::string type = "") {
    QueueConfigPtr q = AdvancedGetOrInitConfig(type, name, std::nullopt);
    for (const std::string& c : consumers) {
      EXPECT_THAT(SaveConsumerConfig(q->ID, NewConsumerConfig(name, "g", c)), IsOk());
    }
    return q;
  }
  std::string MetadataFile() {
    return *util::FileGetContent(common::GetLocalQueueConfigPath(*env_));
  }

  qx::testing::TempDir dir_;
  env::EnvPtr env_;
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::shared_ptr<MemoryBackend> backend_ = std::make_shared<MemoryBackend>();
};

TEST(QueueRouteTable, EveryRouteNeedsLoginAndItsPermissionInBothTables) {
  InitAPI();
  InitAPI();  // a second start-up call registers nothing again
  EXPECT_EQ(QueueReadPermission(), "generic#system:queue/read");
  EXPECT_EQ(QueueUpdatePermission(), "generic#system:queue/update");
  EXPECT_EQ(QueueDeletePermission(), "generic#system:queue/delete");
  const struct {
    std::string_view method, path;
    const webapi::PermissionKey& key;
  } routes[] = {
      {"GET", "/queue/stats", QueueReadPermission()},
      {"GET", kStats, QueueReadPermission()},
      {"GET", kScroll, QueueReadPermission()},
      {"POST", "/queue/:id/_empty", QueueUpdatePermission()},
      {"DELETE", "/queue/:id", QueueDeletePermission()},
      {"DELETE", "/queue/_search", QueueDeletePermission()},
      {"PUT", kOffset, QueueUpdatePermission()},
      {"GET", kOffset, QueueReadPermission()},
      // Registered first with the update key, then again with the delete key.
      {"DELETE", kConsumer, QueueDeletePermission()},
      {"DELETE", "/queue/consumer/_search", QueueDeletePermission()},
  };
  for (const auto& route : routes) {
    std::optional<webapi::RegisteredAPIHandler> ui = webapi::FindUIRoute(route.method, route.path);
    std::optional<webapi::RegisteredAPIHandler> api =
        webapi::FindAPIRoute(route.method, route.path);
    ASSERT_TRUE(ui && api) << route.method << " " << route.path;
    for (const webapi::HandlerOptions* o : {ui->Options.get(), api->Options.get()}) {
      EXPECT_TRUE(o->RequireLogin) << route.path;
      EXPECT_THAT(o->RequirePermission, ElementsAre(route.key)) << route.method << route.path;
    }
  }
}

TEST_F(QueueRoutes, StatsOfADiskQueueWithAndWithoutConsumers) {
  QueueConfigPtr busy = MakeQueue("busy", {"a", "b"}, "disk");
  QueueConfigPtr idle = MakeQueue("idle", {}, "disk");
  RegisterHandler("disk", backend_);
  // The backend is asked for the size under the text the caller gave.
  backend_->storage[busy->ID] = 1536;
  ASSERT_THAT(Push(busy, "m1"), IsOk());
  ASSERT_THAT(Push(busy, "m2"), IsOk());
  RegisteredTimestampProvider();
  stats::Timestamp("consumer", NewConsumerConfig("busy", "g", "a").ID() + ".last_active",
                   *util::Time::Parse("2026-01-02T03:04:05.25+01:00"));
  backend_->offsets["g-a"] = Offset{1, 40, 2};
  backend_->offsets["g-b"] = Offset{2, 5, 1};

  // metadata=false makes the other switches read as empty texts: consumers are listed and the
  // statistics are keyed by the queue's name, not by the id given.
  Answer a = Serve("GET", kStats, "/queue/x/stats?metadata=false", {{"id", busy->ID}});
  EXPECT_EQ(a.code, 200);
  EXPECT_THAT(a.Keys(), ElementsAre("busy"));
  EXPECT_THAT(a.Keys("busy"),
              UnorderedElementsAre("storage", "consumers", "messages", "earliest_consumer_offset",
                                   "offset", "synchronization"));
  EXPECT_EQ(a.Text("busy.storage"), R"({"local_usage":"1.5K","local_usage_in_bytes":1536})");
  EXPECT_EQ(a.Text("busy.messages"), "2");
  EXPECT_EQ(a.Text("busy.earliest_consumer_offset"), "1,40");
  EXPECT_EQ(a.Text("busy.offset"), "9,9");
  EXPECT_EQ(a.Text("busy.synchronization"), R"({"latest_segment":-1})");
  // Each consumer with its last activity (RFC 3339, whole seconds) and offset when it has them.
  const std::string a_id = NewConsumerConfig("busy", "g", "a").ID();
  const std::string b_id = NewConsumerConfig("busy", "g", "b").ID();
  EXPECT_EQ(a.Text("busy.consumers"),
            R"([{"group":"g","id":")" + a_id +
                R"(","last_active":"2026-01-02T02:04:05Z","name":"a","offset":"1,40,2",)"
                R"("source":"dynamic"},{"group":"g","id":")" +
                b_id + R"(","name":"b","offset":"2,5,1","source":"dynamic"}])");

  // Without consumers: storage and depth, keyed by the text given.
  Answer b = Serve("GET", kStats, "/queue/idle/stats", {{"id", "idle"}});
  EXPECT_EQ(b.code, 200);
  EXPECT_THAT(b.Keys("idle"), UnorderedElementsAre("storage", "depth", "metadata"));
  EXPECT_EQ(b.Text("idle.depth"), "0");
  EXPECT_EQ(b.Text("idle.metadata.name"), "idle");

  // consumers=false: depth instead of the consumer figures.
  Answer c = Serve("GET", kStats, "/queue/busy/stats?consumers=false", {{"id", "busy"}});
  EXPECT_THAT(c.Keys("busy"), Not(::testing::Contains("consumers")));
  EXPECT_EQ(c.Text("busy.depth"), "2");
}

TEST_F(QueueRoutes, StatsOfAllQueuesReportFailuresPerQueue) {
  QueueConfigPtr known = MakeQueue("known");
  ASSERT_THAT(Push(known, "m"), IsOk());
  backend_->messages["stray"];  // listed by the backend, named by no configuration
  auto kafka = std::make_shared<MemoryBackend>();
  kafka->messages["topic-1"];
  RegisterHandler("kafka", kafka);

  Answer a = Serve("GET", "/queue/stats", "/queue/stats");
  RegisterHandler("kafka", nullptr);
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.Text("queue..stray.error"), "queue [stray] was not found");
  EXPECT_EQ(a.Text("queue.." + known->ID + ".depth"), "1");
  // A kafka queue no configuration names gets one, with the listed text as id and name.
  EXPECT_EQ(a.Text("queue.kafka.topic-1.depth"), "0");
  QueueConfigPtr made = GetConfigByUUID("topic-1");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Name, "topic-1");
  EXPECT_EQ(made->Type, "kafka");
  EXPECT_TRUE(store_->data.count("queue_configs/topic-1"));
}

TEST_F(QueueRoutes, StatsTurnWhatTheFacadeRaisesIntoAnAnswer) {
  MakeQueue("orphan", {}, "other");  // a type without a backend
  Answer a = Serve("GET", kStats, "/queue/orphan/stats", {{"id", "orphan"}});
  EXPECT_EQ(a.code, 500);
  EXPECT_EQ(a.Text("error"),
            "queue [orphan] stats failed: no handler registered for queue [orphan][other]");

  Answer missing = Serve("GET", kStats, "/queue/none/stats", {{"id", "none"}});
  EXPECT_EQ(missing.code, 500);
  EXPECT_EQ(missing.Text("error"), "queue [none] was not found");

  // As in this program: no store, no backend.
  kv::RegisterKVHandler(nullptr);
  RegisterHandler("", nullptr);
  Answer bare = Serve("GET", kStats, "/queue/x/stats", {{"id", "x"}});
  EXPECT_EQ(bare.Text("error"), "queue [x] stats failed: kv store handler is not registered");
  EXPECT_EQ(Serve("GET", "/queue/stats", "/queue/stats").body, R"({"queue":{}})");
}

TEST(MessageText, ValidUTF8AndCutBetweenCharacters) {
  const struct {
    std::string data;
    int64_t max;
    std::string want;
    bool truncated;
  } cases[] = {
      {"0123456789", 4, "0123\n...[truncated 6 of 10 bytes]", true},
      {"0123456789", 10, "0123456789", false},
      {"0123456789", 0, "0123456789", false},
      {"0123456789", -1, "0123456789", false},
      // "é" is two bytes: it does not fit after "h" within 2 bytes and is not split.
      {"h\xc3\xa9llo", 2, "h\n...[truncated 5 of 6 bytes]", true},
      {"h\xc3\xa9llo", 3, "h\xc3\xa9\n...[truncated 3 of 6 bytes]", true},
      {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac\n...[truncated 3 of 6 bytes]", true},
      // Bytes that are no UTF-8 read as U+FFFD, each counting as the one byte it was.
      {"a\xff"
       "b",
       0,
       "a\xef\xbf\xbd"
       "b",
       false},
      {"\xc3"
       "abc",
       2,
       "\xef\xbf\xbd"
       "a\n...[truncated 2 of 4 bytes]",
       true},
  };
  for (const auto& c : cases) {
    auto [text, truncated] = MessageText(c.data, c.max);
    EXPECT_EQ(text, c.want) << c.data << " max " << c.max;
    EXPECT_EQ(truncated, c.truncated) << c.data << " max " << c.max;
  }
}

TEST_F(QueueRoutes, ExploreShowsMessagesFromTheOffset) {
  QueueConfigPtr q = MakeQueue("events");
  for (std::string_view m : {"first", "0123456789", "third"}) ASSERT_THAT(Push(q, m), IsOk());

  Answer a = Serve("GET", kScroll, "/queue/events/_scroll?offset=0,1&size=2&max_msg_bytes=4",
                   {{"id", "events"}});
  EXPECT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.Text("messages"),
            R"([{"message":"0123\n...[truncated 6 of 10 bytes]","offset":"0,1","size":10,)"
            R"("truncated":true},{"message":"thir\n...[truncated 1 of 5 bytes]","offset":"0,2",)"
            R"("size":5,"truncated":true}])");
  EXPECT_EQ(a.Text("context"), R"({"init_offset":{"position":1,"segment":0,"version":0},)"
                               R"("message_count":2,"next_offset":{"position":3,"segment":0,)"
                               R"("version":0}})");
  EXPECT_EQ(a.Text("timeout"), "false");
  // The consumer went back: the same group and name can explore again at once.
  EXPECT_EQ(backend_->released, 1);
  Answer again = Serve("GET", kScroll, "/queue/events/_scroll?offset=0,2", {{"id", "events"}});
  EXPECT_EQ(again.Text("messages"), R"([{"message":"third","offset":"0,2","size":5}])");
  EXPECT_EQ(again.Text("timeout"), "true");

  // Past the last message: empty, not an error.
  Answer end = Serve("GET", kScroll, "/queue/events/_scroll?offset=0,3", {{"id", "events"}});
  EXPECT_EQ(end.code, 200);
  EXPECT_EQ(end.body, R"({"empty":true})");
}

TEST_F(QueueRoutes, ExploreRefusals) {
  MakeQueue("events");
  Answer bad = Serve("GET", kScroll, "/queue/events/_scroll?offset=x,5", {{"id", "events"}});
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.Text("error.reason"), "invalid offset: x,5");

  Answer missing = Serve("GET", kScroll, "/queue/nope/_scroll", {{"id", "nope"}});
  EXPECT_EQ(missing.code, 500);
  EXPECT_EQ(missing.body, R"({"error":"queue [nope] not exists"})");

  backend_->acquire_error = NewError("backend busy");
  Answer refused = Serve("GET", kScroll, "/queue/events/_scroll", {{"id", "events"}});
  EXPECT_EQ(refused.code, 500);
  EXPECT_EQ(refused.body, R"({"error":"backend busy"})");

  // A fetch that raises still gives the consumer back.
  backend_->acquire_error = Error();
  backend_->fetch_panic = "backend gone";
  EXPECT_EQ(qx::testing::PanicText([] {
              Serve("GET", kScroll, "/queue/events/_scroll", {{"id", "events"}});
            }),
            "backend gone");
  EXPECT_EQ(backend_->acquired, 1);
  EXPECT_EQ(backend_->released, 1);

  EXPECT_EQ(qx::testing::PanicText([] {
              Serve("GET", kScroll, "/queue//_scroll", {{"id", ""}});
            }),
            "parameter [id] was not set");
}

TEST_F(QueueRoutes, EmptyAQueue) {
  Answer missing = Serve("POST", "/queue/:id/_empty", "/queue/q/_empty", {{"id", "q"}});
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.Text("error.reason"), "queue [q] not found");

  QueueConfigPtr q = MakeQueue("q");
  Answer unsupported = Serve("POST", "/queue/:id/_empty", "/queue/q/_empty", {{"id", "q"}});
  EXPECT_EQ(unsupported.code, 500);
  EXPECT_EQ(unsupported.Text("error.reason"), "queue type [] does not support purging");

  auto purging = std::make_shared<PurgingMemoryBackend>();
  RegisterHandler("", purging);
  ASSERT_THAT(Push(q, "m"), IsOk());
  Answer ok = Serve("POST", "/queue/:id/_empty", "/queue/q/_empty", {{"id", "q"}});
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.body, "{\n  \"acknowledged\": true\n}");
  EXPECT_TRUE(purging->messages[q->ID].empty());
  EXPECT_EQ(MetadataFile(), GetAllConfigBytes());
}

TEST_F(QueueRoutes, DeleteAQueueAcknowledgesWhatHappened) {
  // A queue that does not exist is already deleted.
  Answer missing = Serve("DELETE", "/queue/:id", "/queue/gone", {{"id", "gone"}});
  EXPECT_EQ(missing.code, 200);
  EXPECT_EQ(missing.body, "{\n  \"acknowledged\": true\n}");

  QueueConfigPtr q = MakeQueue("doomed", {"a"});
  ASSERT_THAT(Push(q, "m"), IsOk());
  backend_->destroy_error = NewError("disk busy");
  Answer failed = Serve("DELETE", "/queue/:id", "/queue/doomed", {{"id", "doomed"}});
  EXPECT_EQ(failed.code, 500);
  EXPECT_EQ(failed.Text("acknowledged"), "false");
  EXPECT_EQ(failed.Text("reason"), "failed to destroy queue [doomed]: disk busy");
  // Still known, so the deletion can be asked again.
  EXPECT_EQ(SmartGetConfig("doomed"), q);

  backend_->destroy_error = Error();
  Answer ok = Serve("DELETE", "/queue/:id", "/queue/doomed", {{"id", "doomed"}});
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.Text("acknowledged"), "true");
  EXPECT_EQ(GetConfigByKey("doomed"), nullptr);
  EXPECT_FALSE(backend_->messages.count(q->ID));
  EXPECT_THAT(MetadataFile(), Not(HasSubstr("doomed")));
  // Asked again once it is gone: acknowledged the same way.
  Answer again = Serve("DELETE", "/queue/:id", "/queue/doomed", {{"id", "doomed"}});
  EXPECT_EQ(again.code, 200);
  EXPECT_EQ(again.Text("acknowledged"), "true");
}

TEST_F(QueueRoutes, DeleteQueuesByQuery) {
  constexpr std::string_view kSearch = "/queue/_search";
  Answer empty = Serve("DELETE", kSearch, kSearch);
  EXPECT_EQ(empty.code, 400);
  EXPECT_EQ(empty.Text("error.reason"), "/queue/_search: empty request body");
  Answer none = Serve("DELETE", kSearch, kSearch, {}, "{}");
  EXPECT_EQ(none.code, 400);
  EXPECT_EQ(none.Text("error.reason"), "no selector specified");
  Answer bad = Serve("DELETE", kSearch, kSearch, {}, R"({"selector":{"ids":"a"}})");
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.Text("error.reason"), R"(selector member "ids" must be a list of texts)");
  EXPECT_EQ(Serve("DELETE", kSearch, kSearch, {}, "{").code, 400);

  QueueConfigPtr a = MakeQueue("a");
  QueueConfigPtr b = MakeQueue("b");
  QueueConfigPtr keep = MakeQueue("keep");
  // "a" named twice is deleted once.
  Answer ok = Serve("DELETE", kSearch, kSearch, {},
                    R"({"selector":{"ids":[")" + a->ID + R"("],"keys":["a","b"]}})");
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.Text("acknowledged"), "true");
  EXPECT_EQ(GetConfigByKey("a"), nullptr);
  EXPECT_EQ(GetConfigByKey("b"), nullptr);
  EXPECT_EQ(GetConfigByKey("keep"), keep);

  backend_->destroy_error = NewError("disk busy");
  Answer failed = Serve("DELETE", kSearch, kSearch, {}, R"({"selector":{"keys":["keep"]}})");
  EXPECT_EQ(failed.code, 500);
  EXPECT_EQ(failed.Text("acknowledged"), "false");
  EXPECT_EQ(failed.Text("reason"), "failed to destroy queue [keep]: disk busy");
}

TEST_F(QueueRoutes, ResetAConsumerOffset) {
  QueueConfigPtr q = MakeQueue("q", {"c"});
  ConsumerConfig c = NewConsumerConfig("q", "g", "c");
  backend_->offsets[c.Key()] = Offset{1, 1, 3};
  const webapi::Params ps{{"id", "q"}, {"consumer_id", c.ID()}};

  Answer ok = Serve("PUT", kOffset, "/queue/q/consumer/c/offset?offset=7,20", ps);
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.Text("acknowledged"), "true");
  EXPECT_EQ(backend_->offsets[c.Key()], (Offset{7, 20, 4}));

  Answer bad = Serve("PUT", kOffset, "/queue/q/consumer/c/offset?offset=7", ps);
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.Text("error.reason"), "invalid offset: 7");

  Answer missing = Serve("PUT", kOffset, "/queue/q/consumer/x/offset?offset=7,20",
                         {{"id", "q"}, {"consumer_id", "x"}});
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.body, "{\n  \"acknowledged\": false\n}");

  // A consumer whose current offset cannot be read: raised, nothing committed.
  ConsumerConfig fresh = NewConsumerConfig("q", "g", "fresh");
  ASSERT_THAT(SaveConsumerConfig(q->ID, fresh), IsOk());
  EXPECT_EQ(qx::testing::PanicText([&] {
              Serve("PUT", kOffset, "/?offset=1,1", {{"id", "q"}, {"consumer_id", fresh.ID()}});
            }),
            "no offset");
  EXPECT_FALSE(backend_->offsets.count(fresh.Key()));

  backend_->commit_error = NewError("read only");
  Answer refused = Serve("PUT", kOffset, "/queue/q/consumer/c/offset?offset=8,0", ps);
  EXPECT_EQ(refused.code, 400);
  EXPECT_EQ(refused.body, R"({"error":{"reason":"read only"},"status":400})");
  EXPECT_EQ(backend_->offsets[c.Key()], (Offset{7, 20, 4}));
}

TEST_F(QueueRoutes, ReadAndDeleteOneConsumer) {
  QueueConfigPtr q = MakeQueue("q", {"c", "fresh"});
  ConsumerConfig c = NewConsumerConfig("q", "g", "c");
  ConsumerConfig fresh = NewConsumerConfig("q", "g", "fresh");
  backend_->offsets[c.Key()] = Offset{2, 3, 4};

  // By the queue's id as well as by its name.
  Answer got = Serve("GET", kOffset, "/", {{"id", q->ID}, {"consumer_id", c.ID()}});
  EXPECT_EQ(got.code, 200);
  EXPECT_EQ(got.body, R"({"found":true,"result":{"position":3,"segment":2,"version":4}})");
  Answer never = Serve("GET", kOffset, "/", {{"id", "q"}, {"consumer_id", fresh.ID()}});
  EXPECT_EQ(never.code, 404);
  EXPECT_EQ(never.body, R"({"error":"no offset"})");
  Answer unknown = Serve("GET", kOffset, "/", {{"id", "q"}, {"consumer_id", "nobody"}});
  EXPECT_EQ(unknown.code, 404);
  EXPECT_EQ(unknown.body, R"({"found":false})");

  Answer not_found = Serve("DELETE", kConsumer, "/", {{"id", "q"}, {"consumer_id", "nobody"}});
  EXPECT_EQ(not_found.code, 404);
  EXPECT_EQ(not_found.body, R"({"result":"not_found"})");

  backend_->delete_offset_error = NewError("locked");
  Answer failed = Serve("DELETE", kConsumer, "/", {{"id", "q"}, {"consumer_id", fresh.ID()}});
  EXPECT_EQ(failed.code, 500);
  EXPECT_EQ(failed.body, R"({"error":"failed to delete offset, err: locked","result":"error"})");

  backend_->delete_offset_error = Error();
  Answer ok = Serve("DELETE", kConsumer, "/", {{"id", "q"}, {"consumer_id", c.ID()}});
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.body, R"({"result":"ok"})");
  EXPECT_FALSE(GetConsumerConfigID(q->ID, c.ID()).second);
  EXPECT_FALSE(backend_->offsets.count(c.Key()));
}

TEST_F(QueueRoutes, DeleteConsumersByQueryGoesOnAfterAFailure) {
  constexpr std::string_view kSearch = "/queue/consumer/_search";
  EXPECT_EQ(Serve("DELETE", kSearch, kSearch, {}, "{}").Text("error.reason"),
            "no selector specified");

  QueueConfigPtr a = AdvancedGetOrInitConfig("", "a", util::MapStr{{"team", "x"}});
  QueueConfigPtr b = AdvancedGetOrInitConfig("", "b", util::MapStr{{"team", "x"}});
  AdvancedGetOrInitConfig("", "idle", util::MapStr{{"team", "x"}});  // no consumers
  for (const QueueConfigPtr& q : {a, b}) {
    for (const char* name : {"c1", "c2"}) {
      ASSERT_THAT(SaveConsumerConfig(q->ID, NewConsumerConfig(q->Name, "g", name)), IsOk());
    }
  }
  backend_->delete_offset_error = NewError("locked");
  Answer failed = Serve("DELETE", kSearch, kSearch, {}, R"({"selector":{"keys":["a"]}})");
  EXPECT_EQ(failed.code, 500);
  EXPECT_EQ(failed.Text("acknowledged"), "false");
  EXPECT_EQ(failed.Text("reason"),
            "failed to delete consumers of queue [a], err: failed to delete offset, err: locked; "
            "failed to delete consumers of queue [a], err: failed to delete offset, err: locked");

  backend_->delete_offset_error = Error();
  Answer ok = Serve("DELETE", kSearch, kSearch, {}, R"({"selector":{"labels":{"team":"x"}}})");
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.Text("acknowledged"), "true");
  EXPECT_FALSE(GetConsumerConfigsByQueueID(a->ID).second);
  EXPECT_FALSE(GetConsumerConfigsByQueueID(b->ID).second);
}

}  // namespace
}  // namespace qx::queue
