// The simple HTTP client against the in-process test server and the SOCKS5 test proxy on
// 127.0.0.1.
#include "framework/core/util/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "framework/core/errors/errors.h"
#include "platform/log/log.h"
#include "platform/process/environ.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"
#include "tests/http/test_proxies.h"
#include "tests/testing/compress.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"
#include "tests/testing/test_server.h"

namespace qx::util {
namespace {

using namespace std::chrono_literals;
using qx::testing::Exchange;
using qx::testing::Gzip;
using ::qx::testing::IsOk;
using qx::testing::TestServer;

// What the server saw of the last request.
struct Seen {
  std::mutex mu;
  std::string method, uri, headers, body;
  void Take(Exchange& ex) {
    std::lock_guard<std::mutex> lock(mu);
    method = ex.req.Header.Method();
    uri = ex.req.Header.RequestURI();
    headers = ex.req.Header.RawHeaders();
    body = ex.req.Body();
  }
};

class HTTPClientTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime::SetProcessors(2); }
};

TEST_F(HTTPClientTest, SendsTheListedHeadersAndNothingElse) {
  runtime::Run([] {
    Seen seen;
    TestServer server([&](Exchange& ex) {
      seen.Take(ex);
      ex.Reply(200, "ok");
    });
    const std::string host = server.Addr();
    Request req;
    req.Method = "GET";
    req.Url = server.URL("/a?b=1");
    req.Compress = true;
    req.Cookies = "a=1; b=2;c";
    req.SetBasicAuth("user", "pass");
    req.AddHeader("X-One", "1").AddHeader("x-empty", "");
    HTTPResult res;
    ASSERT_THAT(ExecuteRequest(req, &res), IsOk());
    EXPECT_EQ(res.StatusCode, 200);
    EXPECT_EQ(res.Body, "ok");
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.uri, "/a?b=1");
    EXPECT_EQ(seen.headers, "Host: " + host +
                                "\r\n"
                                "Authorization: Basic dXNlcjpwYXNz\r\n"
                                "User-Agent: " +
                                std::string(kDefaultUserAgent) +
                                "\r\n"
                                "Accept-Encoding: gzip,deflate\r\n"
                                "Referer: " +
                                req.Url +
                                "\r\n"
                                "X-One: 1\r\n"
                                "x-empty:\r\n"
                                "Cookie: a=1;  b=2\r\n\r\n");

    // Headers replace the built-in ones by name, whatever the case; POST and PUT carry
    // their length even when empty.
    Request post;
    post.Method = "POST";
    post.Url = server.URL("/p");
    post.UserAgent = "agent/1";
    post.ContentType = "application/json";
    post.Body = "{\"a\":1}";
    post.AddHeader("referer", "elsewhere");
    ASSERT_THAT(ExecuteRequest(post, &res), IsOk());
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "{\"a\":1}");
    EXPECT_EQ(seen.headers, "Host: " + host +
                                "\r\n"
                                "User-Agent: agent/1\r\n"
                                "Content-Type: application/json\r\n"
                                "Referer: elsewhere\r\n"
                                "Content-Length: 7\r\n\r\n");
    Request put;
    put.Method = "PUT";
    put.Url = server.URL("/p");
    ASSERT_THAT(ExecuteRequest(put, &res), IsOk());
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_NE(seen.headers.find("Content-Length: 0\r\n"), std::string::npos) << seen.headers;
    EXPECT_EQ(seen.headers.find("Content-Type"), std::string::npos) << seen.headers;
  });
}

TEST_F(HTTPClientTest, RequestsThatCannotBeMade) {
  runtime::Run([] {
    struct Case {
      Request req;
      std::string error;
    } cases[] = {
        {{.Method = "G T", .Url = "http://127.0.0.1:1/"}, "net/http: invalid method \"G T\""},
        {{.Method = "GET", .Url = "ftp://127.0.0.1/x"}, "unsupported protocol scheme \"ftp\""},
        {{.Method = "GET", .Url = "file:///etc/passwd"}, "unsupported protocol scheme \"file\""},
        {{.Method = "GET", .Url = "http://127.0.0.1:1/", .Headers = {{"X-A", "1\r\nX-B: 2"}}},
         "net/http: invalid header field value for \"X-A\""},
        {{.Method = "GET", .Url = "http://127.0.0.1:1/", .Headers = {{"X A", "1"}}},
         "net/http: invalid header field name \"X A\""},
        {{.Method = "GET", .Url = "http://127.0.0.1:1/", .Proxy = "http://127.0.0.1:3128"},
         "Failed to obtain proxy dialer: proxy: unknown scheme: http"},
    };
    for (const Case& c : cases) {
      HTTPResult res;
      qx::Error err = ExecuteRequest(c.req, &res);
      ASSERT_TRUE(err) << c.error;
      EXPECT_EQ(err.Message(), c.error);
      EXPECT_EQ(res.StatusCode, 0);
    }
    HTTPResult res;
    qx::Error bad_proxy = ExecuteRequest(
        {.Method = "GET", .Url = "http://127.0.0.1:1/", .Proxy = "socks5://[::1"}, &res);
    ASSERT_TRUE(bad_proxy);
    EXPECT_TRUE(std::string(bad_proxy.Message()).starts_with("Failed to parse proxy URL: "))
        << bad_proxy.Message();
    // Nothing listens on port 1.
    qx::Error refused = ExecuteRequest({.Method = "GET", .Url = "http://127.0.0.1:1/"}, &res);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(std::string(refused.Message()).starts_with("GET \"http://127.0.0.1:1/\": "))
        << refused.Message();
  });
}

TEST_F(HTTPClientTest, Answers) {
  runtime::Run([] {
    const std::string text = "a body that is compressed";
    TestServer server([&](Exchange& ex) {
      const std::string_view uri = ex.req.Header.RequestURI();
      if (uri == "/multi") {
        ex.Reply(404, "missing", "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Mixed-Case:  v \r\n");
      } else if (uri == "/gzip") {
        ex.Reply(200, Gzip(text), "Content-Encoding: gzip\r\n");
      } else if (uri == "/members") {
        ex.Reply(200, Gzip("two ") + Gzip("") + Gzip("members"), "Content-Encoding: gzip\r\n");
      } else if (uri == "/GZIP") {
        ex.Reply(200, Gzip(text), "Content-Encoding: GZIP\r\n");
      } else if (uri == "/head") {
        ex.Reply(200, "", "X-Head: 1\r\n");
      }
    });
    HTTPResult res;
    ASSERT_THAT(ExecuteRequest({.Method = "GET", .Url = server.URL("/multi")}, &res), IsOk());
    EXPECT_EQ(res.StatusCode, 404);
    EXPECT_EQ(res.Body, "missing");
    EXPECT_EQ(res.Size, 7u);
    EXPECT_EQ(res.Host, server.Addr());
    EXPECT_EQ(res.Url, server.URL("/multi"));
    EXPECT_EQ(res.Headers["set-cookie"], (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(res.Headers["x-mixed-case"], std::vector<std::string>{"v"});
    EXPECT_EQ(res.Headers["content-length"], std::vector<std::string>{"7"});

    ASSERT_THAT(ExecuteRequest({.Method = "GET", .Url = server.URL("/gzip")}, &res), IsOk());
    EXPECT_EQ(res.Body, text);
    EXPECT_EQ(res.Size, text.size());
    ASSERT_THAT(ExecuteRequest({.Method = "GET", .Url = server.URL("/members")}, &res), IsOk());
    EXPECT_EQ(res.Body, "two members");  // gzip members in a row are one body
    ASSERT_THAT(ExecuteRequest({.Method = "GET", .Url = server.URL("/GZIP")}, &res), IsOk());
    EXPECT_EQ(res.Body, Gzip(text));  // only "gzip" exactly is decoded
  });
}

TEST_F(HTTPClientTest, BodyThatCannotBeReadIsAnError) {
  runtime::Run([] {
    const std::string gz = Gzip("a body cut short");
    TestServer server([&](Exchange& ex) {
      const std::string_view uri = ex.req.Header.RequestURI();
      if (uri == "/short") {
        ex.Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
        ex.close = true;
      } else if (uri == "/badgzip") {
        ex.Reply(200, "\x1f\x8b\x08\x00garbage-garbage", "Content-Encoding: gzip\r\n");
      } else if (uri == "/badblock") {
        // A valid header, then a block of the reserved type 3.
        ex.Reply(200, std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07", 11),
                 "Content-Encoding: gzip\r\n");
      } else if (uri == "/cutgzip") {
        ex.Reply(200, gz.substr(0, gz.size() - 5), "Content-Encoding: gzip\r\n");
      } else if (uri == "/trailinggarbage") {
        ex.Reply(200, gz + "junk", "Content-Encoding: gzip\r\n");
      } else {
        ex.Reply(200, "", "Content-Encoding: gzip\r\n");
      }
    });
    // The texts after the request's name; empty: only the prefix is checked.
    const std::pair<const char*, std::string> cases[] = {
        {"/short", ""},
        {"/badgzip", "gzip: unexpected EOF"},
        {"/badblock", "gzip: invalid data: invalid block type"},
        {"/cutgzip", "gzip: unexpected EOF"},
        {"/trailinggarbage", "gzip: invalid data: incorrect header check"},
        {"/emptygzip", "gzip: unexpected EOF"},
    };
    for (const auto& [path, reason] : cases) {
      HTTPResult res;
      qx::Error err = ExecuteRequest({.Method = "GET", .Url = server.URL(path)}, &res);
      ASSERT_TRUE(err) << path;
      const std::string prefix = "GET \"" + server.URL(path) + "\": ";
      if (reason.empty()) {
        EXPECT_TRUE(std::string(err.Message()).starts_with(prefix)) << err.Message();
      } else {
        EXPECT_EQ(err.Message(), prefix + reason);
      }
      EXPECT_EQ(res.StatusCode, 200) << path;
      EXPECT_TRUE(res.Body.empty()) << path;
      EXPECT_EQ(res.Size, 0u) << path;
    }
  });
}

TEST_F(HTTPClientTest, RedirectsAreFollowed) {
  runtime::Run([] {
    std::string self;
    TestServer server([&](Exchange& ex) {
      const std::string_view uri = ex.req.Header.RequestURI();
      if (uri == "/from") {
        ex.Reply(302, "", "Location: /to\r\n");
      } else if (uri == "/ftp") {
        ex.Reply(302, "moved", "Location: ftp://127.0.0.1/x\r\n");
      } else if (uri == "/to") {
        ex.Reply(200, std::string(ex.req.Header.Method()));
      } else {
        ex.Reply(302, "", "Location: " + self + "\r\n");
      }
    });
    self = server.URL("/self");
    HTTPResult res;
    ASSERT_THAT(ExecuteRequest({.Method = "POST", .Url = server.URL("/from"), .Body = "x"}, &res),
                IsOk());
    EXPECT_EQ(res.StatusCode, 200);
    EXPECT_EQ(res.Body, "GET");  // a POST turns into a GET after a 302
    EXPECT_EQ(res.Url, server.URL("/to"));
    EXPECT_EQ(res.Host, server.Addr());

    const int before = server.Requests();
    qx::Error loop = ExecuteRequest({.Method = "GET", .Url = self}, &res);
    ASSERT_TRUE(loop);
    EXPECT_EQ(server.Requests() - before, 11);  // the first request and 10 redirects
    EXPECT_EQ(loop.Message(), "GET \"" + self + "\": stopped after 10 redirects");

    // Credentials stay with the host the call named.
    Seen seen;
    TestServer far([&](Exchange& ex) {
      seen.Take(ex);
      ex.Reply(200, "other");
    });
    TestServer hop([&](Exchange& ex) { ex.Reply(307, "", "Location: " + far.URL("/o") + "\r\n"); });
    Request cross{.Method = "PUT", .Url = hop.URL("/h"), .Cookies = "s=1", .Body = "b"};
    cross.SetBasicAuth("u", "p");
    ASSERT_THAT(ExecuteRequest(cross, &res), IsOk());
    EXPECT_EQ(res.Body, "other");
    EXPECT_EQ(res.Host, far.Addr());
    EXPECT_EQ(seen.method, "PUT");  // 307 keeps the method and the body
    EXPECT_EQ(seen.body, "b");
    EXPECT_EQ(seen.headers.find("Authorization"), std::string::npos) << seen.headers;
    EXPECT_EQ(seen.headers.find("Cookie"), std::string::npos) << seen.headers;

    // A redirect that is not followed is the caller's to take.
    qx::Error other = ExecuteRequest({.Method = "GET", .Url = server.URL("/ftp")}, &res);
    const errors::FrameworkError* fe = errors::Of(other);
    ASSERT_NE(fe, nullptr) << other.Message();
    EXPECT_EQ(fe->Code(), kRedirectErrorCode);
    EXPECT_EQ(fe->Msg(), "got redirect: " + server.URL("/ftp") + " => ftp://127.0.0.1/x");
    EXPECT_EQ(std::any_cast<std::string>(fe->Payload()), "ftp://127.0.0.1/x");
    EXPECT_TRUE(qx::Is(other, kErrRedirect));
    EXPECT_EQ(res.StatusCode, 302);
    EXPECT_TRUE(res.Body.empty());
    EXPECT_TRUE(res.Headers.empty());

    // With FollowRedirects off no hop is taken, whatever the redirect status.
    for (const std::string& url : {server.URL("/from"), hop.URL("/h")}) {
      const int far_before = far.Requests();
      const int server_before = server.Requests();
      Request once{.Method = "POST", .Url = url, .Body = "x"};
      once.FollowRedirects = false;
      qx::Error stopped = ExecuteRequest(once, &res);
      EXPECT_TRUE(qx::Is(stopped, kErrRedirect)) << url << ": " << stopped.Message();
      EXPECT_EQ(far.Requests(), far_before);
      EXPECT_LE(server.Requests() - server_before, 1);
    }
  });
}

TEST_F(HTTPClientTest, SocksProxyForOneCallOnly) {
  runtime::Run([] {
    qx::testing::Proxies proxies;
    TestServer server([&](Exchange& ex) { ex.Reply(200, "via"); });
    HTTPResult res;
    Request req{
        .Method = "GET", .Url = server.URL("/x"), .Proxy = "socks5://su:sp@" + proxies.SocksAddr()};
    ASSERT_THAT(ExecuteRequest(req, &res), IsOk());
    EXPECT_EQ(res.Body, "via");
    EXPECT_EQ(proxies.tunnels.load(), 1);
    EXPECT_EQ(server.Connections(), 1);  // from the proxy

    // The next call on the same (default) client goes direct.
    ASSERT_THAT(ExecuteRequest({.Method = "GET", .Url = server.URL("/x")}, &res), IsOk());
    EXPECT_EQ(res.Body, "via");
    EXPECT_EQ(proxies.tunnels.load(), 1);
    EXPECT_EQ(server.Connections(), 2);

    // User information is decoded ("s%75" is "su"); a client of its own opens a new tunnel.
    HTTPClient own;
    req.Proxy = "socks5h://s%75:sp@" + proxies.SocksAddr();
    ASSERT_THAT(ExecuteRequestWithCatchFlag(&own, req, &res, true), IsOk());
    EXPECT_EQ(proxies.tunnels.load(), 2);

    req.Proxy = "socks5://su:wrong@" + proxies.SocksAddr();
    EXPECT_TRUE(ExecuteRequest(req, &res));
    EXPECT_EQ(proxies.refused.load(), 1);
  });
}

TEST_F(HTTPClientTest, EnvironmentProxyIsOursNotTheTransferLibrarys) {
  // libcurl alone would send this request to the dead proxy; loopback never goes through one.
  const std::optional<std::string> saved = process::Getenv("http_proxy");
  ASSERT_THAT(process::Setenv("http_proxy", "http://127.0.0.1:1"), IsOk());
  runtime::Run([] {
    TestServer server([&](Exchange& ex) { ex.Reply(200, "direct"); });
    HTTPResult res;
    ASSERT_THAT(ExecuteRequest({.Method = "GET", .Url = server.URL("/")}, &res), IsOk());
    EXPECT_EQ(res.Body, "direct");
  });
  EXPECT_THAT(saved ? process::Setenv("http_proxy", *saved) : process::Unsetenv("http_proxy"),
              IsOk());
}

TEST_F(HTTPClientTest, DeadlineAndCancel) {
  runtime::Run([] {
    runtime::Event release;
    TestServer server([&](Exchange& ex) {
      release.Wait(runtime::Now() + 10s);  // answers only when the test lets it
      ex.Reply(200, "late");
    });
    HTTPResult res;
    Request slow{.Method = "GET", .Url = server.URL("/slow")};
    slow.Context = RequestContext{.deadline = runtime::Now() + 200ms};
    const runtime::Time start = runtime::Now();
    qx::Error err = ExecuteRequest(slow, &res);
    ASSERT_TRUE(err);
    EXPECT_TRUE(qx::Is(err, kErrDeadlineExceeded)) << err.Message();
    EXPECT_LT(runtime::Now() - start, 5s);

    auto cancel = std::make_shared<runtime::Event>();
    Request cancelled{.Method = "GET", .Url = server.URL("/slow")};
    cancelled.Context = RequestContext{.cancel = cancel};
    runtime::Spawn([cancel] {
      runtime::Sleep(100ms);
      cancel->Set();
    });
    err = ExecuteRequest(cancelled, &res);
    ASSERT_TRUE(err);
    EXPECT_TRUE(qx::Is(err, kErrCanceled)) << err.Message();
    // Already past its deadline: no request is sent at all.
    const int before = server.Requests();
    slow.Context = RequestContext{.deadline = runtime::Now() - 1ms};
    EXPECT_TRUE(qx::Is(ExecuteRequest(slow, &res), kErrDeadlineExceeded));
    EXPECT_EQ(server.Requests(), before);
    release.Set();
  });
}

TEST_F(HTTPClientTest, ManyTasksAtOnce) {
  runtime::Run([] {
    TestServer server([&](Exchange& ex) { ex.Reply(200, ex.req.Header.RequestURI()); });
    HTTPClient client;
    std::atomic<int> ok{0};
    runtime::WaitGroup wg;
    for (int t = 0; t < 8; ++t) {
      wg.Add(1);
      runtime::Spawn([&, t] {
        for (int i = 0; i < 5; ++i) {
          const std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
          HTTPResult res;
          qx::Error err = ExecuteRequestWithCatchFlag(
              &client, {.Method = "GET", .Url = server.URL(path)}, &res, false);
          if (!err && res.Body == path) ok++;
        }
        wg.Done();
      });
    }
    wg.Wait();
    EXPECT_EQ(ok.load(), 40);
    EXPECT_LT(server.Connections(), 40);  // connections are kept alive and reused
  });
}

TEST_F(HTTPClientTest, CookieValuesAreNeverLogged) {
  qx::testing::LogCapture logs(log::Level::kDebug);
  runtime::Run([] {
    TestServer server([&](Exchange& ex) { ex.Reply(200, ""); });
    HTTPResult res;
    ASSERT_THAT(ExecuteRequest({.Method = "GET",
                                .Url = server.URL("/"),
                                .Cookies = "session=s3cr3tvalue;broken=x=y3cr3t;lone"},
                               &res),
                IsOk());
  });
  std::string text;
  for (const std::string& line : logs.Lines()) text += line;
  EXPECT_NE(text.find("dealing with cookie:session"), std::string::npos) << text;
  EXPECT_NE(text.find("error,index out of range:broken"), std::string::npos) << text;
  EXPECT_NE(text.find("error,index out of range:lone"), std::string::npos) << text;
  EXPECT_EQ(text.find("3cr3t"), std::string::npos) << text;
}

}  // namespace
}  // namespace qx::util
