// Client behaviour against the in-process test server on 127.0.0.1.
#include "framework/lib/http/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "framework/lib/http/client_errors.h"
#include "framework/lib/http/compress.h"
#include "framework/lib/http/errors.h"
#include "framework/lib/http/host_client.h"
#include "framework/lib/http/message_body.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/format/format.h"
#include "platform/net/tcp.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"
#include "tests/testing/silent_server.h"
#include "tests/testing/test_server.h"

namespace qx::http {
namespace {

using ::qx::testing::InRuntime;
using ::qx::testing::IsOk;

using namespace std::chrono_literals;
using testing::Exchange;
using testing::TestServer;

Error Get(Client& c, const std::string& url, Response& resp, std::string_view method = "GET") {
  Request req;
  req.SetRequestURI(url);
  req.Header.SetMethod(method);
  return c.Do(req, resp);
}

TEST(Client, KeepAliveReusesOneConnection) {
  InRuntime([] {
    TestServer srv(
        [](Exchange& ex) { ex.Reply(200, "hello " + std::to_string(ex.index_on_conn)); });
    Client c;
    Request req;
    Response resp;
    for (int i = 0; i < 100; ++i) {
      req.Reset();
      req.SetRequestURI(srv.URL("/x"));
      ASSERT_THAT(c.Do(req, resp), IsOk());
      ASSERT_EQ(resp.StatusCode(), 200);
      ASSERT_EQ(resp.Body(), "hello " + std::to_string(i));
    }
    EXPECT_EQ(srv.Connections(), 1);
    EXPECT_EQ(srv.Requests(), 100);
    EXPECT_EQ(c.HostClientCount(false), 1u);
  });
}

TEST(Client, EachResponseConsumesExactlyItsBytes) {
  InRuntime([] {
    // Fixed, chunked with extension and trailer, and empty answers one after another on one
    // connection: every next answer is read from exactly where the previous one ended.
    TestServer srv([](Exchange& ex) {
      switch (ex.index_on_conn % 3) {
        case 0:
          ex.Reply(200, "fixed-body");
          break;
        case 1:
          ex.Raw(
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
              "4;ext=1\r\nabcd\r\n3\r\nefg\r\n0\r\nX-Sum: 7\r\n\r\n");
          break;
        default:
          ex.Raw("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n");
      }
    });
    Client c;
    Response resp;
    for (int round = 0; round < 3; ++round) {
      ASSERT_THAT(Get(c, srv.URL("/a"), resp), IsOk());
      EXPECT_EQ(resp.Body(), "fixed-body");
      ASSERT_THAT(Get(c, srv.URL("/b"), resp), IsOk());
      EXPECT_EQ(resp.Body(), "abcdefg");
      EXPECT_EQ(resp.Header.Peek("X-Sum"), "7");
      ASSERT_THAT(Get(c, srv.URL("/c"), resp), IsOk());
      EXPECT_EQ(resp.StatusCode(), 204);
      EXPECT_EQ(resp.Body(), "");
    }
    EXPECT_EQ(srv.Connections(), 1);
  });
}

TEST(Client, BytesBeyondTheResponseCloseTheConnection) {
  InRuntime([] {
    TestServer srv(
        [](Exchange& ex) { ex.Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA"); });
    Client c;
    Response resp;
    for (int i = 0; i < 3; ++i) {
      ASSERT_THAT(Get(c, srv.URL("/"), resp), IsOk());
      EXPECT_EQ(resp.Body(), "ok");
    }
    EXPECT_EQ(srv.Connections(), 3);
  });
}

TEST(Client, InterimResponsesArePassedOver) {
  InRuntime([] {
    TestServer srv([](Exchange& ex) {
      if (ex.req.Header.RequestURI() == "/switch") {
        ex.Raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n");
        ex.close = true;
        return;
      }
      ex.Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n");
      ex.Raw("HTTP/1.1 102 Processing\r\n\r\n");
      ex.Reply(200, "final");
    });
    Client c;
    Response resp;
    ASSERT_THAT(Get(c, srv.URL("/"), resp), IsOk());
    EXPECT_EQ(resp.StatusCode(), 200);
    EXPECT_EQ(resp.Body(), "final");
    ASSERT_THAT(Get(c, srv.URL("/"), resp), IsOk());  // the connection stayed in step
    EXPECT_EQ(resp.Body(), "final");
    ASSERT_THAT(Get(c, srv.URL("/switch"), resp), IsOk());
    EXPECT_EQ(resp.StatusCode(), 101);
    EXPECT_EQ(resp.Body(), "");
  });
}

TEST(Client, AConnectionThatSwitchedProtocolsIsNotUsedAgain) {
  InRuntime([] {
    // After its 101 the server speaks the protocol it switched to: whatever comes next on that
    // connection gets a frame of that protocol, not an HTTP answer.
    TestServer srv([](Exchange& ex) {
      if (ex.index_on_conn > 0) {
        ex.Raw("\x81\x05hello");
        ex.close = true;
      } else if (ex.req.Header.RequestURI() == "/switch") {
        ex.Raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n");
      } else {
        ex.Reply(200, "plain");
      }
    });
    Client c;
    Response resp;
    ASSERT_THAT(Get(c, srv.URL("/switch"), resp), IsOk());
    EXPECT_EQ(resp.StatusCode(), 101);
    // A POST is not tried again, so an answer read from the switched connection would fail it.
    ASSERT_THAT(Get(c, srv.URL("/next"), resp, "POST"), IsOk());
    EXPECT_EQ(resp.StatusCode(), 200);
    EXPECT_EQ(resp.Body(), "plain");
    EXPECT_EQ(srv.Connections(), 2);
    EXPECT_EQ(srv.Requests(), 2);
  });
}

TEST(Client, SchemesAndHosts) {
  InRuntime([] {
    Client c;
    Response resp;
    Error err = Get(c, "ftp://example.com/file", resp);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "unsupported protocol \"ftp\". http and https are supported");
    EXPECT_EQ(c.HostClientCount(false) + c.HostClientCount(true), 0u);
    err = Get(c, "/no-host", resp);
    EXPECT_EQ(err, kErrMissingHost);
    // A host without a port is dialed at 80 (https: 443); an IPv6 literal's colons are not
    // a port.
    std::string dialed;
    c.Dial = [&dialed](std::string_view a) -> Result<std::unique_ptr<net::Conn>> {
      dialed = std::string(a);
      return kErrDialTimeout;
    };
    const std::pair<const char*, const char*> dials[] = {
        {"http://example.com/", "example.com:80"},
        {"https://example.com/", "example.com:443"},
        {"http://[::1]/x", "[::1]:80"},
        {"https://[::1]/x", "[::1]:443"},
        {"http://[::1]:8080/x", "[::1]:8080"},
        {"http://127.0.0.1:81/", "127.0.0.1:81"},
        // An empty port is the default port.
        {"http://example.com:/", "example.com:80"},
        {"https://[::1]:/x", "[::1]:443"},
    };
    for (const auto& [url, want] : dials) {
      SCOPED_TRACE(url);
      dialed.clear();
      EXPECT_EQ(Get(c, url, resp), kErrDialTimeout);
      EXPECT_EQ(dialed, want);
    }
  });
}

// A caller's memo finds the host client of each request's own scheme and host, in turn, and
// never one the client dropped or another client's.
TEST(Client, AHostMemoFollowsEveryRequestToItsOwnHostClient) {
  InRuntime([] {
    std::string dialed;  // the last dial: scheme and address of the host client that made it
    int made = 0;        // host clients made
    // The host clients of a client whose dials are told by `mark`.
    auto configure = [&](std::string mark) {
      return [&, mark](HostClient& hc) -> Error {
        ++made;
        hc.Dial = [&dialed, mark,
                   tls = hc.IsTLS](std::string_view a) -> Result<std::unique_ptr<net::Conn>> {
          dialed = mark + (tls ? "https " : "http ") + std::string(a);
          return kErrDialTimeout;
        };
        return Error();
      };
    };
    Client c;
    c.MaxIdleConnDuration = 100ms;
    c.ConfigureClient = configure("");
    Client::HostMemo memo;
    Response resp;
    auto send = [&](Client& client, const std::string& url) {
      dialed.clear();
      Request req;
      req.SetRequestURI(url);
      EXPECT_EQ(client.Do(req, resp, memo), kErrDialTimeout) << url;
      return dialed;
    };
    const std::pair<const char*, const char*> turns[] = {
        {"http://a:1/", "http a:1"},   {"http://a:1/x", "http a:1"}, {"https://a:1/", "https a:1"},
        {"http://b:2/", "http b:2"},   {"http://a:1/", "http a:1"},  {"http://B:2/y", "http b:2"},
        {"http://a:12/", "http a:12"}, {"http://a:1/", "http a:1"},
    };
    // (The map cleaner may drop a host client between two turns: the dials tell which one
    // each request went to whatever was made.)
    for (const auto& [url, want] : turns) EXPECT_EQ(send(c, url), want) << url;

    // Dropped by the map cleaner (no connections, no calls): the memo's host client is gone.
    const runtime::Time start = runtime::Now();
    while (c.HostClientCount(false) + c.HostClientCount(true) != 0 && runtime::Now() - start < 5s) {
      runtime::Sleep(50ms);
    }
    ASSERT_EQ(c.HostClientCount(false) + c.HostClientCount(true), 0u);
    int before = made;
    EXPECT_EQ(send(c, "http://a:1/"), "http a:1");
    EXPECT_EQ(made, before + 1);

    // Another client's host client is not this one's.
    Client other;
    other.ConfigureClient = configure("other ");
    before = made;
    EXPECT_EQ(send(other, "http://a:1/"), "other http a:1");
    EXPECT_EQ(made, before + 1);
    EXPECT_EQ(send(c, "http://a:1/"), "http a:1");
  });
}

// A server that accepts TCP and never answers the TLS handshake: the handshake ends at the
// request's deadline, else at the write or the read timeout.
TEST(Client, SilentTLSServerEndsTheHandshakeAtTheFirstBound) {
  InRuntime([] {
    testing::SilentServer silent;
    struct Case {
      const char* name;
      runtime::Duration read, write, request;
    };
    const Case cases[] = {
        {"read timeout only", 300ms, 0s, 0s},
        {"request timeout only", 0s, 0s, 300ms},
        {"write timeout only", 0s, 300ms, 0s},
        {"request timeout sooner than the write timeout", 0s, 30s, 300ms},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      Client c;
      c.ReadTimeout = k.read;
      c.WriteTimeout = k.write;
      Request req;
      req.SetRequestURI("https://" + silent.Addr() + "/");
      Response resp;
      const runtime::Time start = runtime::Now();
      Error err = c.DoTimeout(req, resp, k.request);
      EXPECT_EQ(err, kErrTLSHandshakeTimeout) << err.Message();
      // The silent server gives up after 10 s: the handshake must end well before.
      EXPECT_LT(runtime::Now() - start, 5s);
    }
    EXPECT_EQ(silent.Connections(), 4);
  });
}

TEST(Client, ConnectionLimitWithoutAndWithWaiting) {
  InRuntime([] {
    TestServer srv([](Exchange& ex) {
      if (ex.req.Header.RequestURI() == "/slow") runtime::Sleep(600ms);
      ex.Reply(200, "ok");
    });
    for (bool wait : {false, true}) {
      Client c;
      c.MaxConnsPerHost = 1;
      if (wait) c.MaxConnWaitTimeout = 2s;
      runtime::WaitGroup wg;
      wg.Add(1);
      runtime::Spawn([&] {
        Response r;
        EXPECT_THAT(Get(c, srv.URL("/slow"), r), IsOk());
        wg.Done();
      });
      runtime::Sleep(100ms);
      Request req;
      Response resp;
      req.SetRequestURI(srv.URL("/fast"));
      const runtime::Time start = runtime::Now();
      Error err = c.DoTimeout(req, resp, 200ms);
      if (!wait) {
        EXPECT_EQ(err, kErrNoFreeConns);
        EXPECT_EQ(err.Message(), "no free connections available to host");
      } else {
        // The request's own timeout ends the wait first.
        EXPECT_EQ(err, kErrTimeout);
        EXPECT_GE(runtime::Now() - start, 150ms);
        EXPECT_LT(runtime::Now() - start, 500ms);
        // Without a timeout the waiter gets the connection once it is released.
        req.SetTimeout(runtime::Duration(0));
        wg.Add(1);
        runtime::Spawn([&] {
          Response r;
          EXPECT_THAT(Get(c, srv.URL("/slow"), r), IsOk());
          wg.Done();
        });
        runtime::Sleep(50ms);
        EXPECT_THAT(c.Do(req, resp), IsOk());
        EXPECT_EQ(resp.Body(), "ok");
      }
      wg.Wait();
    }
  });
}

// A body without a length runs until the server closes the connection, whatever the
// Connection header asks for: the ended connection is never given another request.
TEST(Client, ABodyThatRunsUntilTheConnectionEndsClosesIt) {
  for (const char* connection : {"", "Connection: upgrade\r\n", "Connection: keep-alive\r\n"}) {
    SCOPED_TRACE(connection);
    InRuntime([&] {
      TestServer srv([&](Exchange& ex) {
        if (ex.req.Header.RequestURI() != "/open-ended") return ex.Reply(200, "ok");
        ex.Raw(std::string("HTTP/1.1 200 OK\r\n") + connection + "\r\nto the end");
        ex.close = true;
      });
      Client c;
      // No second attempt to hide a request sent on a dead connection.
      c.MaxIdemponentCallAttempts = 1;
      Response resp;
      ASSERT_THAT(Get(c, srv.URL("/open-ended"), resp), IsOk());
      EXPECT_EQ(resp.Body(), "to the end");
      ASSERT_THAT(Get(c, srv.URL("/next"), resp), IsOk());
      EXPECT_EQ(resp.Body(), "ok");
      EXPECT_EQ(srv.Connections(), 2);
    });
  }
}

TEST(Client, EndOfConnectionBeforeAnswerIsRetriedOnlyOnReusedConnections) {
  InRuntime([] {
    // The second request of every connection is met by a close without answer.
    TestServer srv([](Exchange& ex) {
      if (ex.index_on_conn >= 1) {
        ex.close = true;
        return;
      }
      ex.Reply(200, "ok");
    });
    Client c;
    Response resp;
    ASSERT_THAT(Get(c, srv.URL("/"), resp, "POST"), IsOk());
    // A POST on the reused connection meets the close; it is sent again on a fresh one.
    ASSERT_THAT(Get(c, srv.URL("/"), resp, "POST"), IsOk());
    EXPECT_EQ(resp.Body(), "ok");
    EXPECT_EQ(srv.Connections(), 2);
    EXPECT_EQ(srv.Requests(), 3);
  });
  InRuntime([] {
    // Every connection is closed without answer: a POST on a fresh connection is not
    // repeated, a GET is repeated up to the attempt limit.
    TestServer srv([](Exchange& ex) { ex.close = true; });
    Client c;
    Response resp;
    Error err = Get(c, srv.URL("/"), resp, "POST");
    EXPECT_EQ(err, kErrConnectionClosed);
    EXPECT_EQ(srv.Requests(), 1);
    err = Get(c, srv.URL("/"), resp, "GET");
    EXPECT_EQ(err, kErrConnectionClosed);
    EXPECT_EQ(srv.Requests(), 1 + 5);
  });
}

// The keep-alive close race: with resend_on_idle_close and one attempt, a GET (or HEAD, PUT)
// whose reused connection the server ends or resets before any byte of the answer is sent
// once more, on a new connection, and succeeds. Nothing else is tried again: another method,
// an answer that had begun, a timeout, or a connection dialed for the request.
TEST(Client, TheIdleCloseRaceIsSentOnceMoreOnANewConnection) {
  struct Case {
    const char* name;
    const char* method;
    std::function<void(Exchange&)> second;  // the answer to a request on a reused connection
    int requests;                           // the requests the server reads
    bool ok;
    bool fresh = false;  // the request goes out on a connection of its own
  };
  const auto closed = [](Exchange& ex) { ex.close = true; };
  const Case cases[] = {
      {"GET closed", "GET", closed, 3, true},
      {"GET reset", "GET", [](Exchange& ex) { ex.reset = true; }, 3, true},
      {"PUT closed", "PUT", closed, 3, true},
      {"POST closed", "POST", closed, 2, false},
      {"GET answer begun", "GET",
       [](Exchange& ex) {
         ex.Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
         ex.close = true;
       },
       2, false},
      {"GET timed out", "GET",
       [](Exchange& ex) {
         runtime::Sleep(300ms);
         ex.close = true;
       },
       2, false},
      {"GET closed on a new connection", "GET", closed, 1, false, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    InRuntime([&tc] {
      TestServer srv([&tc](Exchange& ex) {
        if (ex.index_on_conn == 0 && !tc.fresh) return ex.Reply(200, "ok");
        tc.second(ex);
      });
      Client c;
      c.MaxIdemponentCallAttempts = 1;
      c.resend_on_idle_close = true;
      c.ReadTimeout = 100ms;
      Response resp;
      if (!tc.fresh) {
        ASSERT_THAT(Get(c, srv.URL("/first"), resp), IsOk());
      }
      Error err = Get(c, srv.URL("/"), resp, tc.method);
      EXPECT_EQ(!err, tc.ok) << err.Message();
      if (tc.ok) {
        EXPECT_EQ(resp.Body(), "ok");
      }
      EXPECT_EQ(srv.Requests(), tc.requests);
      // The second try went out on a connection of its own.
      EXPECT_EQ(srv.Connections(), tc.requests == 3 ? 2 : 1);
    });
  }
}

// A server that ends a kept-alive connection once the next request has come, without reading
// it, with its end (a FIN) or a reset: either is the end of the connection before any byte of
// the answer, which a request of any method is sent again for, on a new connection.
TEST(Client, AKeptConnectionEndedUnderTheNextRequestFollowsTheRetryRule) {
  struct Case {
    const char* name;
    const char* method;
    bool reset;
  };
  const Case cases[] = {
      {"GET, closed", "GET", false},
      {"POST, closed", "POST", false},
      {"GET, reset", "GET", true},
      {"POST, reset", "POST", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    InRuntime([&tc] {
      Result<std::unique_ptr<net::Listener>> ln = net::Listener::Listen("127.0.0.1:0");
      ASSERT_TRUE(ln);
      std::atomic<int> connections{0}, answered{0};
      runtime::WaitGroup served;
      // Answers every request of a connection; the first connection only its first, then
      // it waits for the next one to come and ends the connection under it.
      auto serve = [&](const std::shared_ptr<net::TCPConn>& c, bool first) {
        (void)c->SetReadDeadline(runtime::Now() + 10s);
        std::string in;
        char buf[4096];
        for (;;) {
          while (in.find("\r\n\r\n") == std::string::npos) {
            Result<size_t> n = c->Read(std::span<char>(buf, sizeof buf));
            if (!n) return;
            in.append(buf, *n);
          }
          in.erase(0, in.find("\r\n\r\n") + 4);
          answered.fetch_add(1);
          (void)c->Write(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
          if (first) break;
        }
        while (!c->InputPending()) runtime::Sleep(1ms);
        if (tc.reset) {
          struct linger l = {1, 0};
          ::setsockopt(c->fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else {
          (void)c->CloseWrite();
          runtime::Sleep(200ms);  // the client has read the end by then
        }
        (void)c->Close();
      };
      served.Add(1);
      runtime::Spawn([&] {
        for (;;) {
          Result<std::unique_ptr<net::TCPConn>> c = (*ln)->Accept();
          if (!c) break;
          const bool first = connections.fetch_add(1) == 0;
          served.Add(1);
          runtime::Spawn([&, c = std::shared_ptr<net::TCPConn>(std::move(*c)), first] {
            serve(c, first);
            served.Done();
          });
        }
        served.Done();
      });
      Client cl;
      const std::string url = "http://" + (*ln)->LocalAddr().ToString() + "/";
      Response resp;
      ASSERT_THAT(Get(cl, url, resp, tc.method), IsOk());
      ASSERT_THAT(Get(cl, url, resp, tc.method), IsOk());
      EXPECT_EQ(resp.Body(), "ok");
      EXPECT_EQ(connections.load(), 2);
      EXPECT_EQ(answered.load(), 2);
      cl.CloseIdleConnections();
      (void)(*ln)->Close();
      served.Wait();
    });
  }
}

// An answer that began and was cut short is no answer that never began: it is an error of
// its own, and a POST is not sent again for it.
TEST(Client, AnAnswerCutShortIsNotTakenForOneNeverBegun) {
  struct Case {
    const char* name;
    std::string answer;
    bool discard;
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"chunked, before the first chunk", chunked, false},
      {"chunked, between chunks", chunked + "5\r\nabcde\r\n", false},
      {"chunked, between chunks, body discarded", chunked + "5\r\nabcde\r\n", true},
      {"after an interim response", "HTTP/1.1 100 Continue\r\n\r\n", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    InRuntime([&tc] {
      // The first request of a connection is answered; the second meets the cut answer.
      TestServer srv([&tc](Exchange& ex) {
        if (ex.index_on_conn == 0) {
          ex.Reply(200, "ok");
          return;
        }
        ex.Raw(tc.answer);
        ex.close = true;
      });
      Client c;
      Response resp;
      ASSERT_THAT(Get(c, srv.URL("/"), resp, "POST"), IsOk());
      resp.DiscardBody = tc.discard;
      Error err = Get(c, srv.URL("/"), resp, "POST");
      EXPECT_THAT(err, ::qx::testing::ErrorIs(io::kErrUnexpectedEOF));
      EXPECT_EQ(srv.Requests(), 2);
    });
  }
}

// An answer its caller reset just before keeps the switches the caller set then, and an
// attempt after one that read part of an answer leaves nothing of that part.
TEST(Client, AnAnswerResetByTheCallerKeepsItsSwitchesAndNoPartOfAFailedAttempt) {
  for (bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "body discarded" : "body kept");
    InRuntime([discard] {
      std::atomic<int> seen{0};
      TestServer srv([&seen](Exchange& ex) {
        if (seen.fetch_add(1) == 0) {
          ex.Raw(
              "HTTP/1.1 500 Oops\r\nX-Part: 1\r\nSet-Cookie: a=b\r\nContent-Length: 10\r\n\r\nabc");
          ex.close = true;
          return;
        }
        ex.Reply(201, "ok");
      });
      Client c;
      c.MaxIdemponentCallAttempts = 2;
      Client::HostMemo memo;
      Response resp;
      Request req;
      req.SetRequestURI(srv.URL("/"));
      resp.Reset();
      resp.DiscardBody = discard;
      ASSERT_THAT(c.Do(req, resp, memo, /*resp_reset=*/true), IsOk());
      EXPECT_EQ(srv.Requests(), 2);
      EXPECT_EQ(resp.StatusCode(), 201);
      EXPECT_EQ(resp.Header.Peek("X-Part"), "");
      EXPECT_EQ(resp.Header.Peek("Set-Cookie"), "");
      EXPECT_EQ(resp.GetBodyLength(), 2);
      EXPECT_EQ(resp.Body(), discard ? "" : "ok");
      EXPECT_EQ(resp.DiscardBody, discard);
    });
  }
}

TEST(Client, ReadTimeoutsAndRetries) {
  InRuntime([] {
    TestServer srv([](Exchange& ex) {
      runtime::Sleep(300ms);
      ex.Reply(200, "late");
    });
    Client c;
    c.ReadTimeout = 100ms;
    c.MaxIdemponentCallAttempts = 2;
    Response resp;
    const runtime::Time start = runtime::Now();
    Error err = Get(c, srv.URL("/"), resp, "POST");
    EXPECT_TRUE(IsTimeout(err) || runtime::IsTimeout(err)) << err.Message();
    EXPECT_LT(runtime::Now() - start, 250ms);
    EXPECT_EQ(srv.Requests(), 1);
    // Nor is a GET: an attempt that timed out is not tried again.
    err = Get(c, srv.URL("/"), resp, "GET");
    EXPECT_TRUE(IsTimeout(err) || runtime::IsTimeout(err)) << err.Message();
    EXPECT_EQ(srv.Requests(), 2);
    Client d;
    Request req;
    req.SetRequestURI(srv.URL("/"));
    err = d.DoTimeout(req, resp, 100ms);
    EXPECT_TRUE(IsTimeout(err) || runtime::IsTimeout(err)) << err.Message();
    EXPECT_EQ(srv.Requests(), 3);
  });
}

// A read fails at the sooner of its own limit and the exchange's deadline, whichever of the
// two is the shorter.
TEST(Client, AReadEndsAtTheSoonerOfItsLimitAndTheRequestTimeout) {
  struct Case {
    runtime::Duration timeout, read_timeout;
    bool answered;  // the answer, 300 ms late, comes in time
  };
  const Case cases[] = {
      {2s, 100ms, false},  // the read's own limit, shorter than the exchange's
      {100ms, 2s, false},  // the exchange's deadline, before the read's limit
      {100ms, 100ms, false}, {2s, 2s, true}, {2s, 0s, true},
  };
  InRuntime([&cases] {
    TestServer srv([](Exchange& ex) {
      runtime::Sleep(300ms);
      ex.Reply(200, "late");
    });
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.timeout.count()) + " " +
                   std::to_string(c.read_timeout.count()));
      Client cl;
      cl.ReadTimeout = c.read_timeout;
      Client::HostMemo memo;
      Request req;
      Response resp;
      req.SetRequestURI(srv.URL("/"));
      const runtime::Time start = runtime::Now();
      Error err = cl.DoTimeout(req, resp, c.timeout, memo);
      const runtime::Duration took = runtime::Now() - start;
      if (c.answered) {
        EXPECT_THAT(err, IsOk());
        EXPECT_EQ(resp.Body(), "late");
      } else {
        EXPECT_TRUE(IsTimeout(err) || runtime::IsTimeout(err)) << err.Message();
        EXPECT_GE(took, 100ms);
        EXPECT_LT(took, 250ms);
      }
    }
  });
}

// The request timeout is the time limit of the whole exchange: a GET whose reused connection
// the server closes without answer is sent again, and the second attempt has only what is
// left of the one deadline.
TEST(Client, TheRequestTimeoutBoundsEveryAttemptTogether) {
  InRuntime([] {
    TestServer srv([](Exchange& ex) {
      if (ex.req.Header.RequestURI() == "/first") return ex.Reply(200, "ok");
      runtime::Sleep(1s);
      if (ex.index_on_conn >= 1) {
        ex.close = true;
        return;
      }
      ex.Reply(200, "late");
    });
    Client c;
    Response resp;
    ASSERT_THAT(Get(c, srv.URL("/first"), resp), IsOk());
    Request req;
    req.SetRequestURI(srv.URL("/again"));
    const runtime::Time start = runtime::Now();
    // Each attempt alone would end in time (1 s); both together do not.
    Error err = c.DoTimeout(req, resp, 1500ms);
    const runtime::Duration took = runtime::Now() - start;
    EXPECT_TRUE(IsTimeout(err) || runtime::IsTimeout(err)) << err.Message();
    EXPECT_EQ(srv.Requests(), 3);
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 1900ms);
  });
}

TEST(Client, StreamBodiesAreNeverRepeatedAndOversizedBodiesEndTheExchange) {
  InRuntime([] {
    TestServer srv([](Exchange& ex) {
      if (ex.req.Header.RequestURI() == "/big") {
        ex.Reply(200, std::string(1000, 'b'));
        return;
      }
      ex.close = true;
    });
    Client c;
    Request req;
    Response resp;
    req.SetRequestURI(srv.URL("/"));
    req.SetBodyStream(std::make_unique<io::StringReader>("streamed"), -1);
    EXPECT_EQ(c.Do(req, resp), kErrConnectionClosed);
    EXPECT_EQ(srv.Requests(), 1);

    Client limited;
    limited.MaxResponseBodySize = 100;
    EXPECT_EQ(Get(limited, srv.URL("/big"), resp), kErrBodyTooLarge);
    EXPECT_EQ(srv.Requests(), 2);
  });
}

TEST(Client, HeadReadsNoBodyAndConnectionCloseIsHonoured) {
  InRuntime([] {
    TestServer srv([](Exchange& ex) {
      if (ex.req.Header.IsHead()) {
        ex.Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
        return;
      }
      ex.Reply(200, "x");
    });
    Client c;
    Response resp;
    ASSERT_THAT(Get(c, srv.URL("/"), resp, "HEAD"), IsOk());
    EXPECT_EQ(resp.Body(), "");
    EXPECT_EQ(resp.Header.ContentLength(), 100);
    ASSERT_THAT(Get(c, srv.URL("/"), resp), IsOk());
    EXPECT_EQ(resp.Body(), "x");
    EXPECT_EQ(srv.Connections(), 1);

    Request req;
    req.SetRequestURI(srv.URL("/"));
    req.SetConnectionClose();
    ASSERT_THAT(c.Do(req, resp), IsOk());
    ASSERT_THAT(Get(c, srv.URL("/"), resp), IsOk());
    EXPECT_EQ(srv.Connections(), 2);
  });
}

TEST(Client, OldConnectionsServeOneMoreRequestWithConnectionClose) {
  InRuntime([] {
    std::atomic<int> closes{0};
    TestServer srv([&closes](Exchange& ex) {
      if (ex.req.Header.ConnectionClose()) closes++;
      ex.Reply(200, "ok");
    });
    Client c;
    c.MaxConnDuration = 200ms;
    Response resp;
    Request req;
    req.SetRequestURI(srv.URL("/"));
    ASSERT_THAT(c.Do(req, resp), IsOk());
    runtime::Sleep(300ms);
    ASSERT_THAT(c.Do(req, resp), IsOk());
    EXPECT_FALSE(req.ConnectionClose());  // the caller's request is unchanged
    EXPECT_EQ(closes.load(), 1);
    ASSERT_THAT(c.Do(req, resp), IsOk());
    EXPECT_EQ(srv.Connections(), 2);
  });
}

TEST(HostClient, SeveralAddressesAreDialedInTurn) {
  InRuntime([] {
    TestServer a([](Exchange& ex) {
      ex.Reply(200, "A");
      ex.close = true;
    });
    TestServer b([](Exchange& ex) {
      ex.Reply(200, "B");
      ex.close = true;
    });
    HostClient hc;
    hc.Addr = a.Addr() + "," + b.Addr();
    std::string seen;
    for (int i = 0; i < 4; ++i) {
      Request req;
      Response resp;
      req.SetRequestURI("http://h/");
      ASSERT_THAT(hc.Do(req, resp), IsOk());
      seen += resp.Body();
    }
    EXPECT_EQ(seen, "ABAB");
  });
}

TEST(HostClient, PoolStrategiesAndTheCleaners) {
  InRuntime([] {
    TestServer srv([](Exchange& ex) { ex.Reply(200, "ok"); });
    HostClient hc;
    hc.Addr = srv.Addr();
    hc.ConnPoolStrategy = static_cast<ConnPoolStrategyType>(2);
    Request req;
    Response resp;
    req.SetRequestURI("http://h/");
    ASSERT_THAT(hc.Do(req, resp), IsOk());  // the first request dials
    Error err = hc.Do(req, resp);
    EXPECT_EQ(err, kErrConnPoolStrategyNotImpl);

    // Idle connections are closed by the cleaner; the Client drops the HostClient.
    Client c;
    c.MaxIdleConnDuration = 150ms;
    ASSERT_THAT(Get(c, srv.URL("/"), resp), IsOk());
    EXPECT_EQ(c.HostClientCount(false), 1u);
    const runtime::Time start = runtime::Now();
    while (c.HostClientCount(false) != 0 && runtime::Now() - start < 5s) runtime::Sleep(50ms);
    EXPECT_EQ(c.HostClientCount(false), 0u);
    EXPECT_LT(runtime::Now() - start, 3s);
  });
}

TEST(Client, BadAnswersGiveErrorsAndCloseTheConnection) {
  struct Case {
    const char* name;
    std::string answer;
    std::string want;  // a piece of the error text
  };
  const Case cases[] = {
      {"status line", "HTZP/1.1 abc\r\n\r\n", "error when reading response headers"},
      {"truncated fixed body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf",
       "unexpected EOF"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "hex"},
      {"chunk without crlf", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n",
       "cannot find crlf at the end of chunk"},
      {"oversized header", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n",
       "small read buffer"},
  };
  for (const Case& tc : cases) {
    InRuntime([&tc] {
      TestServer srv([&tc](Exchange& ex) {
        ex.Raw(tc.answer);
        ex.close = true;
      });
      Client c;
      c.ReadTimeout = 2s;
      c.MaxIdemponentCallAttempts = 1;
      Response resp;
      Error err = Get(c, srv.URL("/"), resp);
      ASSERT_TRUE(err) << tc.name;
      EXPECT_NE(std::string(err.Message()).find(tc.want), std::string::npos)
          << tc.name << ": " << err.Message();
    });
  }
}

// With a read-buffer limit the reader grows for a header block or a trailer larger than its
// size, on the same kept-alive connection as the ordinary answers around them; a block past
// the limit is the small-buffer error.
TEST(Client, LargeHeaderBlocksAndTrailersGrowTheReaderUpToItsLimit) {
  const auto lines = [](int n, size_t bytes) {
    std::string h;
    for (int i = 0; i < n; ++i)
      h += "X-Big-" + std::to_string(i) + ": " + std::string(bytes, 'h') + "\r\n";
    return h;
  };
  InRuntime([&lines] {
    TestServer srv([&lines](Exchange& ex) {
      const std::string_view uri = ex.req.Header.RequestURI();
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n";
      if (uri == "/one") {
        ex.Raw(head + lines(1, 5000) + "X-Last: end\r\n\r\none");
      } else if (uri == "/block") {
        ex.Raw(head + lines(30, 2000) + "X-Last: end\r\n\r\nblk");
      } else if (uri == "/trailer") {
        ex.Raw(
            "HTTP/1.1 200 OK\r\nTrailer: X-Big-0\r\nTransfer-Encoding: chunked\r\n\r\n"
            "3\r\nabc\r\n0\r\n" +
            lines(1, 6000) + "\r\n");
      } else if (uri == "/past") {
        ex.Raw(head + lines(1, size_t{1} << 20) + "\r\nbig");
        ex.close = true;
      } else {
        ex.Reply(200, "small");
      }
    });
    Client c;
    c.read_buffer_limit = 1 << 20;
    c.MaxIdemponentCallAttempts = 1;
    Response resp;
    struct Step {
      const char* path;
      const char* body;
      const char* big;  // the header holding a large value
      size_t big_size;
    };
    for (const Step& step :
         {Step{"/small", "small", "", 0}, Step{"/one", "one", "X-Big-0", 5000},
          Step{"/small", "small", "", 0}, Step{"/block", "blk", "X-Big-29", 2000},
          Step{"/small", "small", "", 0}, Step{"/trailer", "abc", "X-Big-0", 6000},
          Step{"/small", "small", "", 0}}) {
      SCOPED_TRACE(step.path);
      ASSERT_THAT(Get(c, srv.URL(step.path), resp), IsOk());
      EXPECT_EQ(resp.Body(), step.body);
      if (step.big_size > 0) {
        EXPECT_EQ(resp.Header.Peek(step.big).size(), step.big_size);
      }
    }
    EXPECT_EQ(srv.Connections(), 1);
    Error err = Get(c, srv.URL("/past"), resp);
    EXPECT_NE(As<SmallBufferError>(err), nullptr) << err.Message();
    EXPECT_NE(std::string(err.Message()).find("small read buffer"), std::string::npos);
    EXPECT_NE(std::string(err.Message()).find("Buffer size=1048576"), std::string::npos)
        << err.Message().substr(0, 200);
  });
}

TEST(Client, ResetInsideABodyIsAnErrorNotASuccess) {
  InRuntime([] {
    TestServer srv([](Exchange& ex) {
      ex.Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'));
      ex.Flush();
      runtime::Sleep(50ms);
      ex.reset = true;
    });
    Client c;
    c.MaxIdemponentCallAttempts = 1;
    Response resp;
    Error err = Get(c, srv.URL("/"), resp);
    ASSERT_TRUE(err);
    EXPECT_TRUE(IsConnectionReset(err) || err == io::kErrUnexpectedEOF) << err.Message();
  });
}

TEST(Client, AnAnswerSentBeforeAResetDuringTheRequestWriteIsStillRead) {
  InRuntime([] {
    // The server answers after the request head and resets the connection without reading
    // the 16 MiB body: the client's write fails, and the answer already received is the
    // result. The connection is not kept.
    Result<std::unique_ptr<net::Listener>> ln = net::Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(ln);
    std::atomic<int> accepted{0};
    runtime::WaitGroup served;
    served.Add(1);
    runtime::Spawn([&] {
      Result<std::unique_ptr<net::TCPConn>> c = (*ln)->Accept();
      served.Done();
      if (!c) return;
      accepted.fetch_add(1);
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        Result<size_t> n = (*c)->Read(std::span<char>(buf, sizeof buf));
        if (!n || *n == 0) return;
        head.append(buf, *n);
      }
      const std::string_view answer = "HTTP/1.1 413 Too Large\r\nContent-Length: 7\r\n\r\ntoo big";
      (void)(*c)->Write(std::span<const char>(answer.data(), answer.size()));
      runtime::Sleep(50ms);
      struct linger l = {1, 0};
      ::setsockopt((*c)->fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
      (void)(*c)->Close();
    });
    Client c;
    c.MaxIdemponentCallAttempts = 1;
    Request req;
    req.SetRequestURI("http://" + (*ln)->LocalAddr().ToString() + "/upload");
    req.Header.SetMethod("POST");
    req.SetBody(std::string(16 << 20, 'b'));
    Response resp;
    Error err = c.Do(req, resp);
    ASSERT_THAT(err, IsOk());
    EXPECT_EQ(resp.StatusCode(), 413);
    EXPECT_EQ(resp.Body(), "too big");
    served.Wait();
    EXPECT_EQ(accepted.load(), 1);
    (void)(*ln)->Close();
  });
}

TEST(Client, DecodedBodiesObeyTheBodyLimit) {
  InRuntime([] {
    std::string zeros(100000, '0');
    std::string gz;
    AppendGzipBytesLevel(gz, zeros, 6);
    TestServer srv([&gz](Exchange& ex) { ex.Reply(200, gz, "content-encoding: gzip\r\n"); });
    Client c;
    Response resp;
    ASSERT_THAT(Get(c, srv.URL("/"), resp), IsOk());
    EXPECT_EQ(resp.GetRawBody(), zeros);
    Client limited;
    limited.MaxResponseBodySize = 10000;
    ASSERT_THAT(Get(limited, srv.URL("/"), resp), IsOk());
    EXPECT_LT(resp.Body().size(), 10000u);
    EXPECT_EQ(resp.GetRawBody(), kErrBodyTooLarge.Message());
    Result<std::string> gunzipped = resp.BodyGunzip();
    EXPECT_EQ(gunzipped.error(), kErrBodyTooLarge);
  });
}

}  // namespace
}  // namespace qx::http
