#include "loader/send.h"

#include <gtest/gtest.h>

#include "loader/redact.h"

namespace qx::loader {
namespace {

TEST(RedactTest, CredentialHeadersAreMasked) {
  struct Case {
    std::string_view name;
    bool masked;
  };
  for (const Case& c :
       {Case{"Authorization", true}, Case{"proxy-authorization", true}, Case{"Cookie", true},
        Case{"X-Auth-Token", true}, Case{"X-Api-KEY", true}, Case{"client_secret", true},
        Case{"Content-Type", false}, Case{"Set-Cookie2", false}, Case{"Accept", false}}) {
    EXPECT_EQ(IsCredentialHeader(c.name), c.masked) << c.name;
  }
  EXPECT_EQ(
      MaskedHeaderMaps({{{"Authorization", "Bearer abc"}, {"X-A", "1"}}, {{"Cookie", "s=1"}}}),
      "[map[Authorization:****** X-A:1] map[Cookie:******]]");
  EXPECT_EQ(MaskHeaderBlock("GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dTpw\r\n"
                            "X-Token: t\r\n\r\nAuthorization: in the body stays\n"),
            "GET /x HTTP/1.1\r\nHost: h\r\nAuthorization: ******\r\nX-Token: ******\r\n\r\n"
            "Authorization: in the body stays\n");
}

TEST(ResponseContextTest, BodyJSONOnlyForObjectsAndListsOfObjects) {
  struct Case {
    std::string_view body;
    std::string_view body_json;  // its JSON text, empty when absent
  };
  for (const Case& c : {Case{R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
                        Case{R"([{"id":1},{"id":2}])", R"([{"id":1},{"id":2}])"}, Case{"[]", ""},
                        Case{"[1,2]", ""}, Case{"plain text", ""}, Case{R"([{"id":1},3])", ""}}) {
    http::Response resp;
    resp.SetStatusCode(201);
    resp.Header.Set("X-Req", "7");
    util::MapStr ctx = BuildCtx(resp, c.body, std::chrono::microseconds(2999));
    EXPECT_EQ(ctx.GetValue("_ctx.response.status")->AsInt(), 201);
    EXPECT_EQ(ctx.GetValue("_ctx.response.header.X-Req")->AsString(), "7");
    EXPECT_EQ(ctx.GetValue("_ctx.response.body")->AsString(), c.body);
    EXPECT_EQ(ctx.GetValue("_ctx.response.body_length")->AsInt(),
              static_cast<int64_t>(c.body.size()));
    EXPECT_EQ(ctx.GetValue("_ctx.elapsed")->AsInt(), 2);  // whole milliseconds, cut
    Result<value::Value> json = ctx.GetValue("_ctx.response.body_json");
    if (c.body_json.empty()) {
      EXPECT_FALSE(json.has_value()) << c.body;
    } else {
      ASSERT_TRUE(json.has_value()) << c.body;
      EXPECT_EQ(util::MapStr(value::Map{{"v", *json}}).String(),
                std::string(R"({"v":)") + std::string(c.body_json) + "}");
    }
  }
  // JSON numbers become floats.
  http::Response resp;
  util::MapStr ctx = BuildCtx(resp, R"({"n":3})", {});
  EXPECT_TRUE(ctx.GetValue("_ctx.response.body_json.n")->is_double());
}

TEST(ResponseContextTest, WorkerContextLiesUnderTheCurrentResponse) {
  http::Response resp;
  resp.SetStatusCode(200);
  const util::MapStr response_ctx = BuildCtx(resp, "fresh", {});
  util::MapStr worker;
  (void)worker.Put("user", "u1");
  (void)worker.Put("_ctx.saved", 404);
  (void)worker.Put("_ctx.response.status", 500);  // a stale status registered earlier
  const std::string before = worker.String();

  const util::MapStr doc = AssertionDoc(response_ctx, worker);
  EXPECT_EQ(doc.GetValue("user")->AsString(), "u1");
  EXPECT_EQ(doc.GetValue("_ctx.saved")->AsInt(), 404);
  EXPECT_EQ(doc.GetValue("_ctx.response.status")->AsInt(), 200);
  EXPECT_EQ(doc.GetValue("_ctx.response.body")->AsString(), "fresh");
  EXPECT_EQ(worker.String(), before);  // the worker's context is not changed
}

}  // namespace
}  // namespace qx::loader
