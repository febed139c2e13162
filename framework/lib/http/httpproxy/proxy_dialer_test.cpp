#include "framework/lib/http/httpproxy/proxy_dialer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "framework/lib/http/errors.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/bufio/reader.h"
#include "platform/net/tcp.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"
#include "tests/testing/silent_server.h"

namespace qx::http::httpproxy {
namespace {

using ::qx::testing::InRuntime;
using ::qx::testing::IsOk;

using namespace std::chrono_literals;

// Accepts one connection, reads a request head up to the empty line into `*seen`, writes
// `answer` in one write, then echoes whatever follows (or, with hang_up, closes at once).
struct FakeProxy {
  std::unique_ptr<net::Listener> ln;
  std::string seen;
  runtime::WaitGroup done;

  explicit FakeProxy(std::string answer, bool hang_up = false) {
    ln = std::move(*net::Listener::Listen("127.0.0.1:0"));
    done.Add(1);
    runtime::Spawn([this, answer, hang_up] {
      Result<std::unique_ptr<net::TCPConn>> c = ln->Accept(runtime::Now() + 5s);
      if (c) {
        (void)(*c)->SetDeadline(runtime::Now() + 5s);
        char buf[1024];
        while (seen.find("\r\n\r\n") == std::string::npos) {
          Result<size_t> n = (*c)->Read(buf);
          if (!n) break;
          seen.append(buf, *n);
        }
        (void)(*c)->Write(answer);
        if (hang_up) (void)(*c)->Close();
        for (; !hang_up;) {
          Result<size_t> n = (*c)->Read(buf);
          if (!n || !(*c)->Write(std::string_view(buf, *n))) break;
        }
      }
      done.Done();
    });
  }
  std::string Addr() const { return ln->LocalAddr().ToString(); }
};

std::string ReadN(net::Conn& c, size_t n) {
  std::string out(n, '\0');
  (void)c.SetReadDeadline(runtime::Now() + 5s);
  if (io::ReadFull(c, out)) return "read failed";
  return out;
}

TEST(HTTPDialer, SendsCredentialsAndKeepsBytesPastTheAnswer) {
  InRuntime([] {
    FakeProxy p("HTTP/1.1 200 Connection established\r\n\r\nEARLY");
    DialFunc dial = HTTPDialer("user:pa:ss@" + p.Addr());
    Result<std::unique_ptr<net::Conn>> c = dial("target.example:80");
    ASSERT_THAT(c, IsOk());
    // The bytes the proxy sent in the same write as its answer come first.
    EXPECT_EQ(ReadN(**c, 5), "EARLY");
    ASSERT_TRUE((*c)->Write("ping"));
    EXPECT_EQ(ReadN(**c, 4), "ping");
    (void)(*c)->Close();
    p.done.Wait();
    EXPECT_EQ(p.seen,
              "CONNECT target.example:80 HTTP/1.1\r\nHost: target.example:80\r\n"
              "Proxy-Authorization: Basic " +
                  EncodeBase64("user:pa:ss") + "\r\n\r\n");
  });
}

TEST(HTTPDialer, APasswordMayHoldAnAt) {
  InRuntime([] {
    FakeProxy p("HTTP/1.1 200 OK\r\n\r\n");
    Result<std::unique_ptr<net::Conn>> c = HTTPDialer("user:p@ss@" + p.Addr())("t.example:80");
    ASSERT_THAT(c, IsOk());
    (void)(*c)->Close();
    p.done.Wait();
    EXPECT_EQ(p.seen,
              "CONNECT t.example:80 HTTP/1.1\r\nHost: t.example:80\r\n"
              "Proxy-Authorization: Basic " +
                  EncodeBase64("user:p@ss") + "\r\n\r\n");
  });
}

TEST(HTTPDialer, RefusedConnectNamesProxyAndStatus) {
  InRuntime([] {
    FakeProxy p("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    Result<std::unique_ptr<net::Conn>> c = HTTPDialerTimeout(p.Addr(), 2s)("t:443");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message(), "could not connect to proxy: " + p.Addr() + " status code: 407");
    EXPECT_EQ(p.seen, "CONNECT t:443 HTTP/1.1\r\nHost: t:443\r\n\r\n");
    p.done.Wait();
  });
}

// The error of reading `answer` as a whole proxy answer that ends there.
std::string ReadErrorOf(std::string_view answer) {
  io::StringReader src(answer);
  bufio::Reader br(&src);
  Response resp;
  resp.SkipBody = true;
  Error err = resp.Read(br);
  return err ? std::string(err.Message()) : "no error";
}

TEST(HTTPDialer, AnswerCutShortFailsWithTheReadError) {
  InRuntime([] {
    constexpr std::string_view kCut = "HTTP/1.1 200 Connection established\r\nVia: x";
    const std::string want = ReadErrorOf(kCut);
    ASSERT_NE(want, "no error");
    FakeProxy p{std::string(kCut), true};
    Result<std::unique_ptr<net::Conn>> c = HTTPDialerTimeout(p.Addr(), 2s)("t:80");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message(), want);
    p.done.Wait();
  });
}

TEST(ProxyFromEnvironment, HTTPSProxyOnlyForPort443) {
  InRuntime([] {
    FakeProxy p("HTTP/1.1 200 OK\r\n\r\n");
    // A direct target for port 80.
    std::unique_ptr<net::Listener> direct = std::move(*net::Listener::Listen("127.0.0.1:0"));
    ::setenv("HTTPS_PROXY", ("http://u:p@" + p.Addr()).c_str(), 1);
    ::setenv("HTTP_PROXY", "", 1);
    ::unsetenv("http_proxy");
    ::unsetenv("NO_PROXY");
    ::unsetenv("no_proxy");
    DialFunc dial = ProxyHTTPDialerTimeout(2s);
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("HTTP_PROXY");
    Result<std::unique_ptr<net::Conn>> via = dial("secure.example:443");
    ASSERT_THAT(via, IsOk());
    (void)(*via)->Close();
    p.done.Wait();
    EXPECT_EQ(p.seen, "CONNECT secure.example:443 HTTP/1.1\r\nProxy-Authorization: Basic " +
                          EncodeBase64("u:p") + "\r\n\r\n");
    Result<std::unique_ptr<net::Conn>> plain = dial(direct->LocalAddr().ToString());
    ASSERT_THAT(plain, IsOk());
    Result<std::unique_ptr<net::TCPConn>> accepted = direct->Accept(runtime::Now() + 2s);
    EXPECT_TRUE(accepted);
    Result<std::unique_ptr<net::Conn>> bad = dial("no-port");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message().substr(0, 23), "unexpected addr format:");
  });
}

TEST(ProxyFromEnvironment, EscapedCredentialsAreSentAsTheyRead) {
  InRuntime([] {
    FakeProxy p("HTTP/1.1 200 OK\r\n\r\n");
    ::setenv("HTTP_PROXY", ("http://us%40er:p%3Ass%25w+d@" + p.Addr()).c_str(), 1);
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("https_proxy");
    ::unsetenv("NO_PROXY");
    ::unsetenv("no_proxy");
    DialFunc dial = ProxyHTTPDialerTimeout(2s);
    ::unsetenv("HTTP_PROXY");
    Result<std::unique_ptr<net::Conn>> via = dial("plain.example:80");
    ASSERT_THAT(via, IsOk());
    (void)(*via)->Close();
    p.done.Wait();
    EXPECT_EQ(p.seen, "CONNECT plain.example:80 HTTP/1.1\r\nProxy-Authorization: Basic " +
                          EncodeBase64("us@er:p:ss%w+d") + "\r\n\r\n");
  });
}

TEST(ProxyFromEnvironment, NoProxyEntriesWithoutAHostMatchNoHost) {
  InRuntime([] {
    FakeProxy p("HTTP/1.1 200 OK\r\n\r\n");
    std::unique_ptr<net::Listener> direct = std::move(*net::Listener::Listen("127.0.0.1:0"));
    ::setenv("HTTP_PROXY", ("http://" + p.Addr()).c_str(), 1);
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("https_proxy");
    ::setenv("NO_PROXY", ":80, []:81,127.0.0.1:1", 1);
    DialFunc dial = ProxyHTTPDialerTimeout(2s);
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("NO_PROXY");
    // An entry that is only a port names no host: not even one that ends in ".".
    Result<std::unique_ptr<net::Conn>> via = dial("host.invalid.:80");
    ASSERT_THAT(via, IsOk());
    (void)(*via)->Close();
    p.done.Wait();
    EXPECT_EQ(p.seen, "CONNECT host.invalid.:80 HTTP/1.1\r\n\r\n");
    // The entries after them still count (their ports are not compared).
    Result<std::unique_ptr<net::Conn>> plain = dial(direct->LocalAddr().ToString());
    ASSERT_THAT(plain, IsOk());
    EXPECT_TRUE(direct->Accept(runtime::Now() + 2s));
  });
}

// A proxy that accepts and never answers CONNECT: the dial ends at its timeout.
TEST(HTTPDialer, SilentProxyEndsTheDialAtItsTimeout) {
  InRuntime([] {
    testing::SilentServer silent;
    ::setenv("HTTP_PROXY", ("http://" + silent.Addr()).c_str(), 1);
    ::unsetenv("NO_PROXY");
    ::unsetenv("no_proxy");
    const std::pair<const char*, DialFunc> dials[] = {
        {"fixed proxy", HTTPDialerTimeout(silent.Addr(), 300ms)},
        {"proxy from the environment", ProxyHTTPDialerTimeout(300ms)},
    };
    ::unsetenv("HTTP_PROXY");
    for (const auto& [name, dial] : dials) {
      SCOPED_TRACE(name);
      const runtime::Time start = runtime::Now();
      Result<std::unique_ptr<net::Conn>> c = dial("target.example:80");
      ASSERT_FALSE(c);
      EXPECT_TRUE(IsTimeout(c.error()) || runtime::IsTimeout(c.error())) << c.error().Message();
      // The silent proxy gives up after 10 s: the dial must end well before.
      EXPECT_LT(runtime::Now() - start, 5s);
    }
    EXPECT_EQ(silent.Connections(), 2);
  });
}

// A SOCKS5 proxy for one client that offers no authentication and asks for an IPv4
// target: it reads the 3-byte greeting and answers `method`; unless that ends the talk
// (empty `reply`), it reads the 10-byte CONNECT request and answers `reply`, then echoes.
// An empty `method` leaves the client waiting until it gives up.
struct FakeSocks {
  std::unique_ptr<net::Listener> ln;
  runtime::WaitGroup done;

  FakeSocks(const char* listen, std::string method, std::string reply) {
    ln = std::move(*net::Listener::Listen(listen));
    done.Add(1);
    runtime::Spawn([this, method, reply] {
      Result<std::unique_ptr<net::TCPConn>> c = ln->Accept(runtime::Now() + 10s);
      if (c) {
        net::Conn& conn = **c;
        (void)conn.SetDeadline(runtime::Now() + 10s);
        std::string greeting(3, '\0'), request(10, '\0');
        char buf[256];
        if (method.empty()) {
          while (conn.Read(buf)) {
          }  // until the client gives up
        } else if (!io::ReadFull(conn, greeting) && conn.Write(method) && !reply.empty() &&
                   !io::ReadFull(conn, request) && conn.Write(reply)) {
          for (;;) {
            Result<size_t> n = conn.Read(buf);
            if (!n || !conn.Write(std::string_view(buf, *n))) break;
          }
        }
      }
      done.Done();
    });
  }
  std::string URL() const { return "socks5://" + ln->LocalAddr().ToString(); }
};

// What a user meets when the SOCKS5 proxy answers, refuses, misanswers or stays silent.
TEST(SocksDialer, ProxyAnswersAndRefusals) {
  const std::string ok("\x05\x00", 2);
  const std::string granted("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10);
  struct Case {
    const char* name;
    const char* listen;
    std::string method, reply;
    const char* err;  // "" for a working tunnel
  };
  const Case cases[] = {
      {"granted", "127.0.0.1:0", ok, granted, ""},
      // The proxy is reached over IPv6 when its address is one.
      {"granted over IPv6", "[::1]:0", ok, granted, ""},
      // A bound address given as a name: its length byte says how much to pass over.
      {"bound address as a name", "127.0.0.1:0", ok,
       std::string("\x05\x00\x00\x03\x04host\x00\x50", 11), ""},
      {"no acceptable method", "127.0.0.1:0", std::string("\x05\xff", 2), "",
       "socks5: no acceptable authentication methods"},
      {"not SOCKS5", "127.0.0.1:0", std::string("HTTP/1.1 400", 12), "",
       "socks5: unexpected protocol version"},
      {"connection refused", "127.0.0.1:0", ok, std::string("\x05\x05\x00\x01", 4),
       "socks connect tcp {proxy}->127.0.0.1:9: connection refused"},
      {"unknown address type", "127.0.0.1:0", ok, std::string("\x05\x00\x00\x09", 4),
       "socks5: unknown address type in reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InRuntime([&] {
      FakeSocks proxy(c.listen, c.method, c.reply);
      Result<std::unique_ptr<net::Conn>> conn = SocksDialer(proxy.URL())("127.0.0.1:9");
      if (*c.err == '\0') {
        ASSERT_THAT(conn, IsOk());
        ASSERT_TRUE((*conn)->Write(std::string_view("ping")));
        EXPECT_EQ(ReadN(**conn, 4), "ping");
        (void)(*conn)->Close();
      } else {
        ASSERT_FALSE(conn);
        std::string want = c.err;
        if (size_t at = want.find("{proxy}"); at != std::string::npos) {
          want.replace(at, 7, proxy.ln->LocalAddr().ToString());
        }
        EXPECT_EQ(conn.error().Message(), want);
      }
      (void)proxy.ln->Close();
      proxy.done.Wait();
    });
  }
}

// A proxy that accepts and then says nothing ends the dial at the dialer's bound; one that
// hangs up mid-answer gives the end of the stream, not a tunnel.
TEST(SocksDialer, SilentAndVanishingProxies) {
  InRuntime([] {
    FakeSocks silent("127.0.0.1:0", "", "");
    const runtime::Time start = runtime::Now();
    Result<std::unique_ptr<net::Conn>> conn = SocksDialer(silent.URL())("127.0.0.1:9");
    ASSERT_FALSE(conn);
    EXPECT_TRUE(runtime::IsTimeout(conn.error()) || IsTimeout(conn.error()))
        << conn.error().Message();
    EXPECT_LT(runtime::Now() - start, 8s);
    silent.done.Wait();
  });
  InRuntime([] {
    FakeSocks half("127.0.0.1:0", std::string("\x05", 1), "");
    Result<std::unique_ptr<net::Conn>> conn = SocksDialer(half.URL())("127.0.0.1:9");
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error() == io::kErrUnexpectedEOF || conn.error() == io::kEOF)
        << conn.error().Message();
    half.done.Wait();
  });
}

TEST(SocksDialer, UnusableURLFailsEveryDialWithOneError) {
  InRuntime([] {
    DialFunc dial = SocksDialer("ftp://proxy:1080");
    Result<std::unique_ptr<net::Conn>> a = dial("x:80");
    Result<std::unique_ptr<net::Conn>> b = dial("y:80");
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error(), b.error());
    EXPECT_EQ(a.error().Message(), "proxy: unknown scheme: ftp");
  });
}

}  // namespace
}  // namespace qx::http::httpproxy
