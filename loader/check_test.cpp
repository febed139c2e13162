#include "loader/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "framework/lib/http/compress.h"
#include "loader/request_build.h"
#include "loader/test_sets_test_support.h"
#include "platform/log/log.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"

namespace qx::loader {
namespace {

using ::qx::testing::IsOk;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

struct Reply {
  int64_t status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

void Load(http::Response& resp, const Reply& r) {
  resp.Reset();
  resp.SetStatusCode(r.status);
  for (const auto& [name, value] : r.headers) resp.Header.Set(name, value);
  resp.SetBody(r.body);
}

TEST(ResponseContextTest, RefilledInPlaceAsIfBuiltAfresh) {
  const Reply replies[] = {
      {200, {{"X-A", "1"}, {"X-Long", "a value longer than fourteen bytes"}}, R"({"n":1})"},
      {404, {{"X-A", "2"}}, "[1,2]"},                        // fewer names, no JSON
      {201, {{"X-B", "3"}, {"X-A", "2"}}, R"([{"id":1}])"},  // new names
      {201, {{"X-B", "3"}, {"X-A", "2"}}, R"([{"id":1}])"},  // the same again
      {201, {{"X-B", "4"}, {"X-A", "2"}}, R"({"text":"changed and long enough"})"},
      {500, {}, ""},
  };
  ResponseContext ctx;
  http::Response resp;
  for (const Reply& r : replies) {
    Load(resp, r);
    const std::string fresh = BuildCtx(resp, r.body, milliseconds(7)).String();
    ctx.Fill(resp, r.body, milliseconds(7), domain::ResponseParts::All());
    EXPECT_EQ(ctx.doc().String(), fresh) << r.body;
    // Without the costly parts, between full fills.
    ctx.Fill(resp, r.body, milliseconds(3), domain::ResponseParts::None());
    EXPECT_EQ(ctx.doc().String(), R"({"_ctx":{"elapsed":3,"response":{"body_length":)" +
                                      std::to_string(r.body.size()) + R"(,"status":)" +
                                      std::to_string(r.status) + "}}}");
  }
}

TEST(ResponseContextTest, TheViewReadsWhatTheMergedDocumentHolds) {
  http::Response resp;
  Load(resp, {200, {{"X-A", "1"}}, R"({"list":[{"a":1}],"m":{"k":"v"}})"});
  ResponseContext ctx;
  ctx.Fill(resp, resp.GetRawBody(), milliseconds(1), domain::ResponseParts::All());
  const util::MapStr& response_ctx = ctx.doc();
  util::MapStr worker;
  (void)worker.Put("user.name", "u1");
  worker.map().Put("_ctx.response.status", value::Value(7));  // a top-level key with dots
  util::MapStr plain_ctx;
  plain_ctx.map().Put("_ctx", value::Value("not a map"));
  for (const util::MapStr* w : {&worker, &plain_ctx}) {
    ASSERT_FALSE(AssertionView::Merges(*w));
    const util::MapStr doc = AssertionDoc(response_ctx, *w);
    const AssertionView view(ctx, *w);
    for (std::string_view path :
         {"user", "user.name", "user.name.x", "_ctx", "_ctx.elapsed", "_ctx.response.status",
          "_ctx.response.header.X-A", "_ctx.response.nope", "nope", "_ctx.response.status.x",
          "_ctx.response", "_ctx.response.", "_ctx.response.body_json.m.k",
          "_ctx.response.body_json.m.k.x", "_ctx.response.body_json.list.0.a",
          "_ctx.response.body_json.list.1.a", "_ctx.response.body_json.m."}) {
      Result<value::Value> want = doc.GetValue(path);
      Result<value::Value> got = view.GetValue(path);
      ASSERT_EQ(got.has_value(), want.has_value()) << path;
      if (want.has_value()) {
        EXPECT_TRUE(*got == *want) << path;
      } else {
        EXPECT_EQ(got.error().Message(), want.error().Message()) << path;
      }
    }
  }
  util::MapStr held;
  (void)held.Put("_ctx.saved", 1);
  EXPECT_TRUE(AssertionView::Merges(held));
}

class CheckerTest : public ::testing::Test {
 protected:
  bool Check(const domain::LoaderConfig& set, size_t i, const Reply& r) {
    Load(resp_, r);
    return checker_.Check(set.requests[i], req_, resp_, worker_, stats_, r.status, milliseconds(5),
                          Error());
  }

  domain::RunnerConfig runner_;
  ResponseChecker checker_{runner_};
  http::Request req_;
  http::Response resp_;
  util::MapStr worker_;
  LoadStats stats_;
};

TEST_F(CheckerTest, AssertionsSeeTheCurrentResponseThroughTheFilledParts) {
  const domain::LoaderConfig set = Prepared(R"(
requests:
  - request: {url: "http://h/a"}
    assert:
      and:
        - equals: {_ctx.response.status: 200}
        - range: {_ctx.response.body_json.count: {gte: 1, lte: 100}}
        - regexp: {_ctx.response.body_json.name: "^qu[a-z]+$"}
  - request: {url: "http://h/b"}
    assert: {equals: {_ctx.response.header.X-Mode: "on"}}
  - request: {url: "http://h/c"}
    assert: {contains: {_ctx.response.body: "ready"}}
)");
  struct Case {
    size_t item;
    Reply reply;
    bool holds;
  };
  for (const Case& c : {
           Case{0, {200, {}, R"({"count":42,"name":"quorlix"})"}, true},
           Case{0, {200, {}, R"({"count":42,"name":"quorlix"})"}, true},  // cached document
           Case{0, {200, {}, R"({"count":420,"name":"quorlix"})"}, false},
           Case{0, {200, {}, R"({"count":42,"name":"Quorlix"})"}, false},
           Case{0, {500, {}, R"({"count":42,"name":"quorlix"})"}, false},
           Case{0, {200, {}, "not json"}, false},
           Case{1, {200, {{"X-Mode", "on"}}, "{}"}, true},
           Case{1, {200, {{"X-Mode", "off"}}, "{}"}, false},
           Case{1, {200, {{"X-Other", "on"}}, "{}"}, false},
           Case{2, {200, {}, "is ready"}, true},
           Case{2, {200, {}, "is not"}, false},
       }) {
    EXPECT_EQ(Check(set, c.item, c.reply), c.holds) << c.item << " " << c.reply.body;
  }
  EXPECT_EQ(stats_.NumAssertInvalid, 7);
}

TEST_F(CheckerTest, RegisteredMapsAreTheWorkersOwn) {
  const domain::LoaderConfig set = Prepared(R"(
requests:
  - request: {url: "http://h/a"}
    register: [{headers: _ctx.response.header, doc: _ctx.response.body_json, n: _ctx.response.status}]
)");
  {
    // The debug line names the entries registered.
    testing::LogCapture logs(log::Level::kDebug);
    ASSERT_TRUE(Check(set, 0, {200, {{"X-A", "first"}}, R"({"k":"v1"})"}));
    EXPECT_THAT(logs.Text(), HasSubstr("registering [map[doc:_ctx.response.body_json "
                                       "headers:_ctx.response.header n:_ctx.response.status]], "
                                       "event: "));
  }
  const std::string kept = worker_.String();
  EXPECT_EQ(worker_.GetValue("headers.X-A")->AsString(), "first");
  EXPECT_EQ(worker_.GetValue("doc.k")->AsString(), "v1");
  EXPECT_EQ(worker_.GetValue("n")->AsInt(), 200);

  // The next response refills the context in place; what was registered stays as it was
  // until registered again.
  const domain::LoaderConfig other = Prepared(R"(
requests:
  - request: {url: "http://h/b"}
    register: [{later: _ctx.response.header.X-A}]
)");
  ASSERT_TRUE(Check(other, 0, {200, {{"X-A", "second"}}, R"({"k":"v2"})"}));
  EXPECT_EQ(worker_.GetValue("headers.X-A")->AsString(), "first");
  EXPECT_EQ(worker_.GetValue("doc.k")->AsString(), "v1");
  EXPECT_EQ(worker_.GetValue("later")->AsString(), "second");
}

TEST_F(CheckerTest, RegisteredNumbersGoIntoTheNextURLAsTheServerWroteThem) {
  const domain::LoaderConfig set = Prepared(R"(
requests:
  - request: {url: "http://h/login"}
    register: [{id: _ctx.response.body_json.id, big: _ctx.response.body_json.big,
                neg: _ctx.response.body_json.neg, f: _ctx.response.body_json.f}]
    assert:
      and:
        - equals: {_ctx.response.body_json.id: 1234567}
        - equals: {_ctx.response.body_json.big: 1234567890123456789}
        - in: {_ctx.response.body_json.neg: [-42]}
        - range: {_ctx.response.body_json.id: {gte: 1234567, lt: 1234568}}
        - equals: {_ctx.response.body_json.f: 2.5}
  - request: {url: "http://h/items/$[[id]]/$[[big]]/$[[neg]]/$[[f]]"}
)");
  EXPECT_TRUE(
      Check(set, 0, {200, {}, R"({"id":1234567,"big":1234567890123456789,"neg":-42,"f":2.5})"}));
  EXPECT_EQ(stats_.NumAssertInvalid, 0);
  RequestBuilder builder(false);
  ASSERT_THAT(builder.Prepare(set.requests[1], set.runner, worker_, req_), IsOk());
  EXPECT_EQ(req_.Header.RequestURI(), "http://h/items/1234567/1234567890123456789/-42/2.5");
}

// The info line of a failed assertion carries bounded values: long texts, lists and maps are
// cut with a marker saying how much was left out. A compressed body is decoded only up to
// kMaxDecodedBodyBytes: past it the assertion fails with a clear message (a body that would
// have passed is not decoded whole to find out), and continue_on_assert_invalid still keeps
// the round going.
TEST_F(CheckerTest, WhatAFailedAssertionLogsAndDecodesIsBounded) {
  const domain::LoaderConfig set = Prepared(R"(
requests:
  - request: {url: "http://h/a"}
    assert: {contains: {_ctx.response.body: "ready"}}
)");
  std::string objects = "[{}";  // a list is a JSON body when it holds objects
  for (int i = 1; i < 1000; ++i) objects += ",{}";
  objects += "]";
  struct Case {
    const char* name;
    std::string body;
    std::string shows;
    std::vector<std::pair<std::string, std::string>> headers = {};
  };
  for (const Case& c :
       {Case{"a long text", std::string(1 << 20, 'x'), "x... (1044480 bytes left out)"},
        Case{"a long list",
             objects,
             "\"... (900 elements left out)\"",
             {{"Content-Type", "application/json"}}}}) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs(log::Level::kInfo);
    EXPECT_FALSE(Check(set, 0, {200, c.headers, c.body}));
    const std::string text = logs.Text();
    EXPECT_THAT(text, HasSubstr("assertion failed, skipping subsequent requests,"));
    EXPECT_THAT(text, HasSubstr(c.shows));
    EXPECT_LT(text.size(), size_t{64} << 10);
  }

  std::string bomb;
  http::AppendGzipBytesLevel(bomb, "ready" + std::string(kMaxDecodedBodyBytes, '\0'), 9);
  ASSERT_LT(bomb.size(), size_t{1} << 20);
  const Reply compressed{200, {{"Content-Encoding", "gzip"}}, bomb};
  for (bool go_on : {false, true}) {
    SCOPED_TRACE(go_on);
    runner_.continue_on_assert_invalid = go_on;
    testing::LogCapture logs(log::Level::kInfo);
    EXPECT_EQ(Check(set, 0, compressed), go_on);
    EXPECT_THAT(logs.Text(), HasSubstr("http://h/a, the response body decodes to more than "
                                       "33554432 bytes: it is not checked"));
  }
  EXPECT_EQ(stats_.NumAssertInvalid, 4);
}

}  // namespace
}  // namespace qx::loader
