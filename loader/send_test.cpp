#include "loader/send.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "loader/redact.h"
#include "loader/request_build.h"
#include "loader/test_sets_test_support.h"
#include "platform/log/log.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"
#include "tests/testing/test_server.h"

namespace qx::loader {
namespace {

using ::qx::testing::IsOk;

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

// Credentials in a URL: its user information and the values of query arguments with a
// credential's name; everything else, a request line's method and version among it, stays.
TEST(RedactTest, CredentialsInURLsAreMasked) {
  for (const auto& [url, shown] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"http://u:pw@h:8/p?a=1", "http://***@h:8/p?a=1"},
           {"http://h/p?api_key=k1&n=2&Token=t&password=p&pass=x#key=f",
            "http://h/p?api_key=******&n=2&Token=******&password=******&pass=x#key=f"},
           {"/p?secret=s", "/p?secret=******"},
           {"/p?key", "/p?key"},
           {"/p?a=1&&key=", "/p?a=1&&key=******"},
           {"/plain", "/plain"}}) {
    EXPECT_EQ(MaskURL(url), shown) << url;
  }
  EXPECT_EQ(MaskHeaderBlock("GET /x?token=abc&a=b HTTP/1.1\r\nHost: h\r\n\r\n"),
            "GET /x?token=******&a=b HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(MaskHeaderBlock("HTTP/1.1 200 OK\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\n");
  // The URLs of a compiled request set, quoted or plain; a body that holds a URL stays.
  EXPECT_EQ(MaskYAMLCredentials("runner:\n  default_endpoint: \"http://ep:pw@h:8\"\n"
                                "requests:\n  - request:\n      method: \"GET\"\n"
                                "      url: \"http://u:pw@h/p?n=1&token=t\"\n"
                                "      body: \"http://u:pw@h/?key=k\"\n"
                                "  - request:\n      url: /p?password=pw\n"),
            "runner:\n  default_endpoint: \"http://***@h:8\"\n"
            "requests:\n  - request:\n      method: \"GET\"\n"
            "      url: \"http://***@h/p?n=1&token=******\"\n"
            "      body: \"http://u:pw@h/?key=k\"\n"
            "  - request:\n      url: /p?password=******\n");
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
  // Whole numbers that fit 64 bits stay integers; every other number is a float.
  http::Response resp;
  util::MapStr ctx =
      BuildCtx(resp, R"({"n":-3,"big":18446744073709551615,"f":3.0,"e":3e2,"over":1e30})", {});
  EXPECT_EQ(ctx.GetValue("_ctx.response.body_json.n")->AsInt(), -3);
  EXPECT_EQ(ctx.GetValue("_ctx.response.body_json.big")->AsUint(), UINT64_MAX);
  for (std::string_view path : {"f", "e", "over"}) {
    EXPECT_TRUE(ctx.GetValue("_ctx.response.body_json." + std::string(path))->is_double()) << path;
  }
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

// A response body is kept only when something reads it: the item's register or assert paths
// (its text, its JSON document, its length), a line that logs responses, or the info line of
// a failed assertion that ends the round. Otherwise it is read through and counted, not kept.
TEST(SenderTest, KeepsTheResponseBodyOnlyWhenSomethingReadsIt) {
  const std::string body = R"({"n":")" + std::string(1000, 'x') + R"("})";
  const std::string length = std::to_string(body.size());
  struct Case {
    std::string item;    // further keys of the request item
    std::string runner;  // the runner section's keys
    log::Level level;
    bool kept;
  };
  const Case cases[] = {
      {"", "", log::Level::kInfo, false},
      {"register: [{code: _ctx.response.status}]", "", log::Level::kInfo, false},
      {"register: [{type: _ctx.response.header.Content-Type}]", "", log::Level::kInfo, false},
      {"register: [{n: _ctx.response.body_json.n}]", "", log::Level::kInfo, true},
      {"register: [{b: _ctx.response.body}]", "", log::Level::kInfo, true},
      {"assert: {equals: {_ctx.response.body_length: " + length + "}}",
       "continue_on_assert_invalid: true", log::Level::kInfo, true},
      // A failed assertion's info line shows the whole response, unless the round goes on.
      {"assert: {equals: {_ctx.response.status: 200}}", "", log::Level::kInfo, true},
      {"assert: {equals: {_ctx.response.status: 200}}", "continue_on_assert_invalid: true",
       log::Level::kInfo, false},
      {"assert: {equals: {_ctx.response.status: 200}}", "", log::Level::kWarn, false},
      {"assert: {equals: {_ctx.response.status: 200}}", "", log::Level::kDebug, true},
      {"", "log_requests: true", log::Level::kInfo, true},
      {"register: [{b: _ctx.response.body}]", "benchmark_only: true", log::Level::kInfo, false},
  };
  testing::InRuntime([&] {
    testing::TestServer server([&](testing::Exchange& ex) { ex.Reply(200, body); });
    http::Client client;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.item + " | " + c.runner);
      const testing::LogCapture logs(c.level);
      const domain::LoaderConfig set =
          Prepared("runner: {" + c.runner + "}\nrequests:\n" + "  - request: {url: '" +
                   server.URL("/b") + "'}\n" + (c.item.empty() ? "" : "    " + c.item));
      ASSERT_EQ(set.requests.size(), 1u);
      http::Request req;
      req.Header.SetMethod("GET");
      req.SetRequestURI(server.URL("/b"));
      http::Response resp;
      util::MapStr worker_ctx;
      LoadStats stats;
      Sender sender(client, set.runner, std::chrono::nanoseconds(0));
      const SendResult r = sender.Do(set.requests[0], req, resp, worker_ctx, stats, nullptr);
      ASSERT_THAT(r.transport_error, IsOk()) << r.transport_error.Message();
      EXPECT_EQ(stats.NumRequests, 1);
      EXPECT_EQ(stats.TotRespSize, static_cast<int64_t>(body.size()));
      EXPECT_EQ(stats.NumAssertInvalid, 0);
      EXPECT_EQ(resp.Body().size(), c.kept ? body.size() : 0u);
    }
  });
}

// A request built once for an item that renders nothing and sent again as it stands puts the
// same bytes on the wire as one built anew for every sending, and counts the same: for items
// alone and alternating, with a body, HEAD, credentials, several header maps, names
// normalised and as written, compressed or not, and over connections the client closes
// after their second request (MaxConnDuration).
TEST(SenderTest, RequestsSentAgainGoOutAsBuiltAnew) {
  struct Case {
    std::string item;                // the request's keys
    std::vector<std::string> lines;  // lines it must send (ADDR: the server's address)
  };
  const std::vector<Case> cases = {
      {"{url: 'URL/x'}", {"GET /x HTTP/1.1\r\n", "Host: ADDR\r\n", "User-Agent: qx-test\r\n"}},
      {"{url: 'URL/t?i=$[[v]]'}", {"GET /t?i=only HTTP/1.1\r\n"}},
      {"{method: POST, url: 'URL/p', body: 'b=1', body_repeat_times: 2}",
       {"POST /p HTTP/1.1\r\n", "X-Payload-Size: "}},
      {"{method: HEAD, url: 'URL/h'}", {"HEAD /h HTTP/1.1\r\n", "X-Payload-Size: "}},
      {"{url: 'http://u:pw@ADDR/a'}", {"GET /a HTTP/1.1\r\n", "Authorization: Basic dTpwdw==\r\n"}},
      {"{url: 'URL/m', basic_auth: {username: me, password: pw},"
       " headers: [{X-A: first, x-b: b}, {X-A: second, accept: '*/*'}]}",
       {"X-A: second\r\n", "X-B: b\r\n", "Accept: */*\r\n", "Authorization: Basic bWU6cHc=\r\n"}},
      {"{url: 'URL/w', headers: [{x-my-HEADER: a, Connection: keep-alive}],"
       " disable_header_names_normalizing: true}",
       {"x-my-HEADER: a\r\n", "Connection: keep-alive\r\n"}},
  };
  testing::InRuntime([&] {
    std::mutex mu;
    std::vector<std::string> got;  // every request as the server read it
    testing::TestServer server(
        [&](testing::Exchange& ex) {
          {
            std::lock_guard<std::mutex> lock(mu);
            got.push_back(std::string(ex.req.Header.Method()) + " " +
                          std::string(ex.req.Header.RequestURI()) + " " +
                          std::string(ex.req.Header.Protocol()) + "\r\n" +
                          std::string(ex.req.Header.RawHeaders()) + std::string(ex.req.Body()));
          }
          ex.Reply(200, ex.req.Header.IsHead() ? "" : "ok");
        },
        testing::TestServer::HeaderNames::kAsWritten);
    auto expand = [&](std::string text) {
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"URL", "http://ADDR"}, {"ADDR", server.Addr()}}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) {
          text.replace(at, from.size(), to);
        }
      }
      return text;
    };
    std::string yaml = "variables: [{type: list, name: v, data: [only]}]\nrequests:\n";
    for (const Case& c : cases) yaml += "  - request: " + expand(c.item) + "\n";
    const domain::LoaderConfig set = Prepared(yaml);
    ASSERT_EQ(set.requests.size(), cases.size());
    // Each item three times in a row, then all of them in turn twice.
    std::vector<size_t> order;
    for (size_t i = 0; i < cases.size(); ++i) order.insert(order.end(), {i, i, i});
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < cases.size(); ++i) order.push_back(i);
    }
    for (bool compress : {false, true}) {
      for (bool aged : {false, true}) {
        SCOPED_TRACE(std::string(compress ? "compressed" : "plain") + (aged ? ", aged" : ""));
        util::MapStr ctx;
        LoadStats kept_stats, new_stats;
        http::Request kept_req;
        http::Response resp;
        RequestBuilder kept(compress);
        got.clear();
        // The same builder and request all along, then a new builder and request each time;
        // each on connections of its own.
        for (bool anew : {false, true}) {
          http::Client client;
          client.Name = "qx-test";
          if (aged) client.MaxConnDuration = std::chrono::nanoseconds(1);
          Sender sender(client, set.runner, std::chrono::nanoseconds(0));
          for (size_t i : order) {
            RequestBuilder fresh(compress);
            http::Request new_req;
            RequestBuilder& b = anew ? fresh : kept;
            http::Request& req = anew ? new_req : kept_req;
            ASSERT_THAT(b.Prepare(set.requests[i], set.runner, ctx, req), IsOk());
            const SendResult r =
                sender.Do(set.requests[i], req, resp, ctx, anew ? new_stats : kept_stats, nullptr);
            ASSERT_THAT(r.transport_error, IsOk()) << r.transport_error.Message();
          }
        }
        ASSERT_EQ(got.size(), 2 * order.size());
        for (size_t k = 0; k < order.size(); ++k) {
          const size_t i = order[k];
          EXPECT_EQ(got[k], got[order.size() + k]) << "sending " << k << " of " << cases[i].item;
          for (const std::string& line : cases[i].lines) {
            EXPECT_NE(got[k].find(expand(line)), std::string::npos)
                << cases[i].item << ": " << line << " in " << got[k];
          }
          // Every second request goes out on an aged connection, which it closes.
          EXPECT_EQ(got[k].find("Connection: close\r\n") != std::string::npos, aged && k % 2 == 1)
              << got[k];
        }
        EXPECT_EQ(kept_stats.NumRequests, static_cast<int64_t>(order.size()));
        EXPECT_EQ(kept_stats.NumRequests, new_stats.NumRequests);
        EXPECT_EQ(kept_stats.TotReqSize, new_stats.TotReqSize);
        EXPECT_EQ(kept_stats.TotRespSize, new_stats.TotRespSize);
        EXPECT_EQ(kept_stats.StatusCode, new_stats.StatusCode);
      }
    }
  });
}

}  // namespace
}  // namespace qx::loader
