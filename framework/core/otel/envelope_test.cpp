#include "framework/core/otel/envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/matchers.h"

namespace qx::otel {
namespace {

using qx::testing::HasErrorText;
using qx::testing::IsOk;

util::MapStr Doc(std::string_view json) { return util::MapStr::FromJSON(json).value(); }

std::string Json(const std::optional<util::MapStr>& m) { return m ? m->String() : "absent"; }

TEST(EnvelopeTest, FullEventRoundTripsByteExact) {
  auto agent = std::make_shared<event::AgentMeta>();
  agent->AgentID = "a1";
  agent->Hostname = "h";
  agent->IP = {"127.0.0.1", "::1"};
  agent->Labels = {{"zone", "z1"}};
  agent->LoggingQueueName = "logging";  // never written

  event::Event ev;
  ev.Agent = agent;
  ev.Fields = Doc(R"({"http":{"status":200},"n":-3})");
  ev.Meta = Doc(R"({"resource":{"service":"api","ver":1}})");
  ev.Timestamp = util::Time::Parse("2026-03-04T05:06:07.123456780Z").value();

  Result<std::string> bytes = EncodeEnvelope(ev);
  ASSERT_THAT(bytes, IsOk());
  EXPECT_EQ(
      *bytes,
      R"({"agent":{"hostname":"h","id":"a1","ips":["127.0.0.1","::1"],"labels":{"zone":"z1"}},)"
      R"("metadata":{"service":"api","ver":1},"payload":{"http":{"status":200},"n":-3},)"
      R"("timestamp":"2026-03-04T05:06:07.12345678Z"})");

  Result<event::Event> back = DecodeEnvelope(*bytes);
  ASSERT_THAT(back, IsOk());
  ASSERT_NE(back->Agent, nullptr);
  EXPECT_EQ(back->Agent->AgentID, "a1");
  EXPECT_EQ(back->Agent->IP, agent->IP);
  EXPECT_EQ(back->Agent->Labels, agent->Labels);
  EXPECT_EQ(back->Agent->LoggingQueueName, "");
  EXPECT_EQ(Json(back->Fields), Json(ev.Fields));
  EXPECT_EQ(Json(back->Meta), Json(ev.Meta));
  EXPECT_EQ(back->Timestamp, ev.Timestamp);
  EXPECT_EQ(EncodeEnvelope(*back).value(), *bytes);
}

TEST(EnvelopeTest, MetadataIsWrappedAsResourceAndUnwrappedAgain) {
  runtime::VirtualClock clock;
  Result<event::Event> ev = DecodeEnvelope(R"({"metadata":{"x":1}})");
  ASSERT_THAT(ev, IsOk());
  EXPECT_EQ(Json(ev->Meta), R"({"resource":{"x":1}})");
  EXPECT_EQ(Json(ev->Fields), "{}");
  EXPECT_EQ(ev->Agent, nullptr);
  EXPECT_EQ(ev->Timestamp, util::Time(runtime::kVirtualWallStart));
  // The decoder stamped the time, so it is written back.
  EXPECT_EQ(EncodeEnvelope(*ev).value(),
            R"({"metadata":{"x":1},"timestamp":"2026-01-01T00:00:00Z"})");

  // Metadata that already has a resource entry is taken whole, and written back whole.
  ev = DecodeEnvelope(R"({"metadata":{"resource":{"x":1},"trace":"t"}})");
  ASSERT_THAT(ev, IsOk());
  EXPECT_EQ(Json(ev->Meta), R"({"resource":{"x":1},"trace":"t"})");
  ev->Timestamp = util::Time();
  EXPECT_EQ(EncodeEnvelope(*ev).value(), R"({"metadata":{"resource":{"x":1},"trace":"t"}})");
}

TEST(EnvelopeTest, EncodeLeavesOutWhatIsEmpty) {
  struct Case {
    const char* name;
    std::optional<util::MapStr> fields;
    std::optional<util::MapStr> meta;
    std::string want;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, "{}"},
      {"empty payload and metadata", util::MapStr(), util::MapStr(), "{}"},
      // A resource that is no map is not unwrapped.
      {"resource text", std::nullopt, Doc(R"({"resource":"r"})"),
       R"({"metadata":{"resource":"r"}})"},
      {"resource and more", Doc(R"({"a":1})"), Doc(R"({"resource":{},"b":2})"),
       R"({"metadata":{"b":2,"resource":{}},"payload":{"a":1}})"},
  };
  for (const Case& c : cases) {
    event::Event ev;
    ev.Fields = c.fields;
    ev.Meta = c.meta;
    EXPECT_EQ(EncodeEnvelope(ev).value(), c.want) << c.name;
  }
}

TEST(EnvelopeTest, DecodeBarePayloadsTimesAndErrors) {
  runtime::VirtualClock clock;
  struct Case {
    const char* input;
    std::string fields;  // or the error text
    std::string time;    // RFC 3339 of the result
  };
  const Case cases[] = {
      {R"({"a":1})", R"({"a":1})", "2026-01-01T00:00:00Z"},
      {R"({"payload":{},"a":1})", R"({"a":1,"payload":{}})", "2026-01-01T00:00:00Z"},
      {"{}", "{}", "2026-01-01T00:00:00Z"},
      {"null", "{}", "2026-01-01T00:00:00Z"},
      {R"({"payload":{"a":1},"other":2})", R"({"a":1})", "2026-01-01T00:00:00Z"},
      {R"({"timestamp":"2026-02-03T04:05:06.5+01:00"})", "{}", "2026-02-03T03:05:06.5Z"},
      // A time that does not parse is no error: the event gets the current time.
      {R"({"payload":{"a":1},"timestamp":"yesterday"})", R"({"a":1})", "2026-01-01T00:00:00Z"},
      // A time the clock cannot hold (nanoseconds from 1970 span late 1677 to early 2262),
      // such as the year-1 time other systems write for "no time", is held at the first or
      // last whole second it holds.
      {R"({"timestamp":"0001-01-01T00:00:00Z"})", "{}", "1677-09-21T00:12:44Z"},
      {R"({"timestamp":"1677-09-21T00:12:43.5Z"})", "{}", "1677-09-21T00:12:44Z"},
      {R"({"timestamp":"1677-09-21T00:12:44.25Z"})", "{}", "1677-09-21T00:12:44.25Z"},
      {R"({"timestamp":"2262-04-11T23:47:16.854775807Z"})", "{}", "2262-04-11T23:47:16.854775807Z"},
      {R"({"timestamp":"2262-04-11T23:47:17Z"})", "{}", "2262-04-11T23:47:16Z"},
      {R"({"timestamp":"9999-12-31T23:59:59.999Z"})", "{}", "2262-04-11T23:47:16Z"},
      {R"({"payload":3})", "envelope: payload holds int64, want an object", ""},
      {R"({"agent":[]})", "envelope: agent holds list, want an object", ""},
      {R"({"agent":{"ips":["a",1]}})", "envelope: ips holds int64, want a text", ""},
      {R"({"timestamp":5})", "envelope: timestamp holds int64, want a text", ""},
      {"[1]", "envelope: the envelope holds list, want an object", ""},
  };
  for (const Case& c : cases) {
    Result<event::Event> ev = DecodeEnvelope(c.input);
    if (c.time.empty()) {
      EXPECT_THAT(ev, HasErrorText(c.fields)) << c.input;
      continue;
    }
    ASSERT_THAT(ev, IsOk()) << c.input;
    EXPECT_EQ(Json(ev->Fields), c.fields) << c.input;
    EXPECT_EQ(Json(ev->Meta), "{}") << c.input;
    EXPECT_EQ(ev->Timestamp.String(), c.time) << c.input;
  }
  EXPECT_THAT(DecodeEnvelope("{\"a\":"), qx::testing::ErrorIs(json::kErrSyntax));
}

}  // namespace
}  // namespace qx::otel
