#include "framework/core/event/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "framework/core/event/audit.h"
#include "framework/core/event/save_log.h"
#include "framework/core/kv/kv.h"
#include "framework/core/queue/fakes.h"
#include "framework/core/queue/queue.h"
#include "platform/json/json.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/matchers.h"
#include "tests/testing/memory_kv.h"
#include "tests/testing/panic_text.h"

namespace qx::event {
namespace {

using ::qx::testing::HasErrorText;
using ::qx::testing::IsOk;

using ::qx::testing::PanicText;

TEST(Event, MetadataAddressing) {
  struct Case {
    const char* key;
    const char* want;  // the JSON of GetValue's value, or the error text
  };
  Event e;
  e.Fields = util::MapStr{{"a", 1}, {"@metadataX", "payload"}};
  const Case without_meta[] = {
      {"@metadata", "{}"},
      {"@metadata.", "{}"},
      {"@metadata.k.deep", "{}"},
      {"a", "1"},
      {"@metadataX", "\"payload\""},
      {"missing", "key=missing: key not found"},
      {"@timestamp", "\"1970-01-01T00:00:00Z\""},
  };
  for (const Case& c : without_meta) {
    Result<value::Value> got = e.GetValue(c.key);
    EXPECT_EQ(got ? *json::Write(*got) : std::string(got.error().Message()), c.want) << c.key;
  }

  ASSERT_THAT(e.PutValue("@metadata", value::Map{{"k", "v"}}), IsOk());
  EXPECT_EQ(*json::Write(*e.GetValue("@metadata")), R"({"k":"v"})");
  EXPECT_EQ(*e.GetValue("@metadata.k"), value::Value("v"));
  EXPECT_THAT(e.GetValue("@metadata.x"), HasErrorText("key=x: key not found"));
  ASSERT_THAT(e.Delete("@metadata"), IsOk());
  EXPECT_EQ(e.GetValue("@metadata")->Size(), 0u);
  ASSERT_THAT(e.Delete("@metadata.k"), IsOk());  // nothing there: no error
  ASSERT_THAT(e.PutValue("@metadata.a.b", 2), IsOk());
  EXPECT_EQ(*json::Write(e.Meta->ToValue()), R"({"a":{"b":2}})");
}

TEST(Event, RefusedPutsLeaveTheEventUnchanged) {
  Event e;
  e.Meta = util::MapStr{{"k", 1}};
  EXPECT_THAT(e.PutValue("@timestamp", "x"), HasErrorText("no timestamp found"));
  EXPECT_THAT(e.PutValue("@metadata", 5), HasErrorText("no data found"));
  EXPECT_TRUE(e.Timestamp.IsZero());
  EXPECT_EQ(*json::Write(e.Meta->ToValue()), R"({"k":1})");
  ASSERT_THAT(e.PutValue("@timestamp", util::Time(std::chrono::seconds(100))), IsOk());
  e.Metadata.Category = "a";
  e.Metadata.Name = "b";
  EXPECT_EQ(e.String(), "100 a b");
}

TEST(Event, JSONHasTheFourKeysOnly) {
  Event e;
  e.QueueName = "q";
  e.SetID("id1");
  e.Private = "secret";
  EXPECT_EQ(*json::Write(e.ToValue()),
            R"({"agent":null,"metadata":{},"payload":null,"timestamp":"1970-01-01T00:00:00Z"})");
  e.Agent = GetAgentMeta();
  e.SetErrorWithOption(util::MapStr{{"reason", "x"}}, true);
  e.SetErrorWithOption(util::MapStr{{"reason", "y"}}, false);
  EXPECT_EQ(*json::Write(e.ToValue()),
            R"({"agent":{},"metadata":{},"payload":{"error":{"reason":"x"}},)"
            R"("timestamp":"1970-01-01T00:00:00Z"})");
  EXPECT_EQ(GetAgentMeta()->LoggingQueueName, "logging");
  EXPECT_EQ(GetAgentMeta()->DefaultMetricQueueName, "metrics");
}

TEST(Audit, RegisteredOnceByTheStartUpAndWritten) {
  auto count = [] {
    int n = 0;
    for (const orm::Schema& s : orm::Schemas()) n += s.entry.Key == kAuditIndexName;
    return n;
  };
  EXPECT_EQ(count(), 0);  // nothing registers it before the start-up
  InitPackage();
  InitPackage();
  EXPECT_EQ(count(), 1);
  Audit a;
  a.Metadata.Action = "login";
  EXPECT_EQ(*json::Write(a.ToValue()),
            R"({"metadata":{"action":"login"},"timestamp":"1970-01-01T00:00:00Z"})");
}

TEST(SaveLog, PushesToTheLoggingQueue) {
  EXPECT_EQ(PanicText([] { IgnoreError(SaveLog(nullptr)); }), "event can't be nil");
  Event e;
  e.Metadata.Category = "app";
  e.Metadata.Name = "start";
  // In this program there is no store: the logging queue cannot even be looked up.
  EXPECT_EQ(PanicText([&] { IgnoreError(SaveLog(&e)); }), "kv store handler is not registered");

  runtime::VirtualClock clock;
  kv::RegisterKVHandler(std::make_shared<testing::MemoryKV>());
  EXPECT_EQ(PanicText([&] { IgnoreError(SaveLog(&e)); }), "no queue handler was found");
  auto sink = std::make_shared<queue::MemoryBackend>();
  queue::RegisterHandler("", sink);
  e.Meta = util::MapStr{{"private", 1}};
  ASSERT_THAT(SaveLog(&e), IsOk());
  ASSERT_EQ(sink->messages.size(), 1u);
  EXPECT_EQ(sink->messages.begin()->first, queue::GetOrInitConfig("logging")->ID);
  ASSERT_EQ(sink->messages.begin()->second.size(), 1u);
  EXPECT_EQ(sink->messages.begin()->second[0],
            R"({"agent":{},"metadata":{"category":"app","name":"start"},"payload":null,)"
            R"("timestamp":"2026-01-01T00:00:00Z"})");
  sink->push_error = NewError("disk full");
  EXPECT_EQ(PanicText([&] { IgnoreError(SaveLog(&e)); }), "disk full");
  queue::RegisterHandler("", nullptr);
  kv::RegisterKVHandler(nullptr);
}

}  // namespace
}  // namespace qx::event
