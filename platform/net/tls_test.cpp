#include "platform/net/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/io/io.h"
#include "platform/net/tcp.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::net {
namespace {

using ::qx::testing::InRuntime;
using namespace std::chrono_literals;
using ::qx::testing::IsOk;
using runtime::Now;
using runtime::Spawn;

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A self-signed certificate for localhost and 127.0.0.1, made with the openssl tool.
class TLSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qx_tls_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-days 1 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
        (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    cert_ = ReadFile(dir_ / "cert.pem");
    key_ = ReadFile(dir_ / "key.pem");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  void SetUp() override { runtime::SetProcessors(2); }

  // Serves TLS echo on a loopback listener until it is closed.
  static std::shared_ptr<Listener> StartServer() {
    auto l = Listener::Listen("127.0.0.1:0");
    EXPECT_TRUE(l);
    TLSConfig sc;
    sc.cert_pem = cert_;
    sc.key_pem = key_;
    sc.alpn = {"http/1.1"};
    Result<std::shared_ptr<TLSContext>> ctx = TLSContext::NewServer(sc);
    EXPECT_THAT(ctx, IsOk());
    std::shared_ptr<Listener> lp = std::move(*l);  // shared with the accepting task
    std::shared_ptr<TLSContext> server_ctx = *ctx;
    Spawn([lp, server_ctx] {
      for (;;) {
        auto raw = lp->Accept();
        if (!raw) return;
        std::shared_ptr<Conn> c(TLSServer(std::move(*raw), server_ctx)->release());
        Spawn([c] {
          EXPECT_THAT(c->SetDeadline(Now() + 10s), IsOk());
          char buf[256];
          for (;;) {
            Result<size_t> n = c->Read(buf);
            if (!n || !c->Write(std::span<const char>(buf, *n))) return;
          }
        });
      }
    });
    return lp;
  }

  static Result<std::unique_ptr<TLSConn>> Connect(const Listener& l,
                                                  std::shared_ptr<TLSContext> ctx,
                                                  std::string_view name = {}) {
    DialOptions opts;
    opts.deadline = Now() + 5s;
    QX_ASSIGN_OR_RETURN(auto raw, DialTCP(l.LocalAddr().ToString(), opts));
    EXPECT_THAT(raw->SetDeadline(Now() + 5s), IsOk());
    QX_ASSIGN_OR_RETURN(auto c, TLSClient(std::move(raw), std::move(ctx), name));
    QX_RETURN_IF_ERROR(c->Handshake());
    return c;
  }

  static void ExpectEcho(Conn& c) {
    ASSERT_TRUE(c.Write(std::string_view("ping")));
    char buf[8];
    Result<size_t> n = c.Read(buf);
    ASSERT_THAT(n, IsOk());
    EXPECT_EQ(std::string(buf, *n), "ping");
  }

  static std::filesystem::path dir_;
  static std::string cert_, key_;
};
std::filesystem::path TLSTest::dir_;
std::string TLSTest::cert_, TLSTest::key_;

TEST_F(TLSTest, VerifyOnRejectsAnUntrustedCertificate) {
  InRuntime([] {
    auto l = StartServer();
    TLSConfig cc;  // the system trust store does not know the test certificate
    cc.server_name = "localhost";
    auto ctx = TLSContext::NewClient(cc);
    ASSERT_THAT(ctx, IsOk());
    Result<std::unique_ptr<TLSConn>> c = Connect(*l, *ctx);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message().substr(0, 34), "tls: failed to verify certificate:");
    EXPECT_THAT(l->Close(), IsOk());
  });
}

TEST_F(TLSTest, VerifyOffWorks) {
  InRuntime([] {
    auto l = StartServer();
    TLSConfig cc;
    cc.verify = false;
    cc.alpn = {"h2", "http/1.1"};
    auto ctx = TLSContext::NewClient(cc);
    ASSERT_TRUE(ctx);
    Result<std::unique_ptr<TLSConn>> c = Connect(*l, *ctx);
    ASSERT_THAT(c, IsOk());
    EXPECT_TRUE((*c)->IsTLS());
    EXPECT_EQ((*c)->NegotiatedProtocol(), "http/1.1");
    ExpectEcho(**c);
    EXPECT_THAT(l->Close(), IsOk());
  });
}

TEST_F(TLSTest, TrustedCertificateIsCheckedAgainstTheName) {
  InRuntime([] {
    auto l = StartServer();
    TLSConfig cc;
    cc.ca_pem = cert_;
    auto ctx = TLSContext::NewClient(cc);
    ASSERT_THAT(ctx, IsOk());
    for (const char* name : {"localhost", "127.0.0.1"}) {
      Result<std::unique_ptr<TLSConn>> c = Connect(*l, *ctx, name);
      ASSERT_THAT(c, IsOk()) << name;
      ExpectEcho(**c);
    }
    Result<std::unique_ptr<TLSConn>> wrong = Connect(*l, *ctx, "example.com");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().Message().find("hostname mismatch"), std::string_view::npos)
        << wrong.error().Message();
    // No name and verification on: refused before any byte is sent.
    EXPECT_FALSE(Connect(*l, *ctx));
    EXPECT_THAT(l->Close(), IsOk());
  });
}

TEST_F(TLSTest, VerificationCallbackSeesTheChainAndCanRefuse) {
  InRuntime([] {
    auto l = StartServer();
    const Error refused = NewError("pinned certificate mismatch");
    size_t seen = 0;
    TLSConfig cc;
    cc.verify = false;
    cc.verify_peer = [&](const std::vector<std::string>& chain) {
      seen = chain.size();
      return refused;
    };
    auto ctx = TLSContext::NewClient(cc);
    ASSERT_TRUE(ctx);
    Result<std::unique_ptr<TLSConn>> c = Connect(*l, *ctx);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), refused);
    EXPECT_EQ(seen, 1u);
    EXPECT_THAT(l->Close(), IsOk());
  });
}

// InputPending reads the records that came and tells whether data or the end waits: the
// session tickets a TLS 1.3 server sends after the handshake are taken and leave nothing
// pending, data waits for the next read whole, and the peer's end shows.
TEST_F(TLSTest, InputPendingTakesTicketsAndTellsDataAndTheEnd) {
  InRuntime([] {
    auto l = Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    TLSConfig sc;
    sc.cert_pem = cert_;
    sc.key_pem = key_;
    auto server_ctx = TLSContext::NewServer(sc);
    ASSERT_THAT(server_ctx, IsOk());
    // One ticket (a record of its own), so that once anything came, all of it has.
    SSL_CTX_set_num_tickets((*server_ctx)->ssl_ctx(), 1);
    runtime::Event send, end, done;
    Spawn([&] {
      auto serve = [&] {
        auto raw = (*l)->Accept(Now() + 5s);
        if (!raw) return;
        auto c = TLSServer(std::move(*raw), *server_ctx);
        if (!c) return;
        EXPECT_THAT((*c)->SetDeadline(Now() + 5s), IsOk());
        EXPECT_THAT((*c)->Handshake(), IsOk());  // the tickets follow at once
        send.Wait(Now() + 5s);
        EXPECT_TRUE((*c)->Write(std::string_view("late")));
        end.Wait(Now() + 5s);
        EXPECT_THAT((*c)->Close(), IsOk());
      };
      serve();
      done.Set();
    });
    TLSConfig cc;
    cc.verify = false;
    auto ctx = TLSContext::NewClient(cc);
    ASSERT_TRUE(ctx);
    Result<std::unique_ptr<TLSConn>> c = Connect(**l, *ctx);
    ASSERT_THAT(c, IsOk());
    TLSConn& tc = **c;
    auto soon = [](const std::function<bool()>& f) {
      for (auto until = Now() + 5s; Now() < until; runtime::Sleep(1ms)) {
        if (f()) return true;
      }
      return false;
    };
    ASSERT_TRUE(soon([&] { return tc.Raw().InputPending(); }));  // the tickets came
    EXPECT_FALSE(tc.InputPending());
    EXPECT_FALSE(tc.Raw().InputPending());  // and were taken
    send.Set();
    EXPECT_TRUE(soon([&] { return tc.InputPending(); }));
    EXPECT_TRUE(tc.InputPending());  // asking took nothing
    char buf[8];
    Result<size_t> n = tc.Read(buf);
    ASSERT_THAT(n, IsOk());
    EXPECT_EQ(std::string_view(buf, *n), "late");
    EXPECT_FALSE(tc.InputPending());
    end.Set();
    EXPECT_TRUE(soon([&] { return tc.InputPending(); }));
    EXPECT_EQ(tc.Read(buf).error(), io::kEOF);
    EXPECT_THAT(tc.Close(), IsOk());
    EXPECT_TRUE(tc.InputPending());
    done.Wait(Now() + 5s);
    EXPECT_THAT((*l)->Close(), IsOk());
  });
}

TEST_F(TLSTest, SessionsAreResumedFromTheCache) {
  InRuntime([] {
    auto l = StartServer();
    TLSConfig cc;
    cc.verify = false;
    cc.server_name = "localhost";
    cc.session_cache = std::make_shared<TLSSessionCache>();
    auto ctx = TLSContext::NewClient(cc);
    ASSERT_TRUE(ctx);
    Result<std::unique_ptr<TLSConn>> first = Connect(*l, *ctx);
    ASSERT_TRUE(first);
    EXPECT_FALSE((*first)->Resumed());
    ExpectEcho(**first);  // the session ticket arrives with the first read
    EXPECT_EQ(cc.session_cache->Size(), 1u);
    // A connection's end does not spoil its session for the next one.
    EXPECT_THAT((*first)->Close(), IsOk());
    first->reset();
    Result<std::unique_ptr<TLSConn>> second = Connect(*l, *ctx);
    ASSERT_TRUE(second);
    EXPECT_TRUE((*second)->Resumed());
    ExpectEcho(**second);
    EXPECT_THAT(l->Close(), IsOk());
  });
}

TEST_F(TLSTest, PeerThatNeverAnswersTimesOut) {
  InRuntime([] {
    auto l = Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    std::shared_ptr<Listener> lp = std::move(*l);
    Spawn([lp] {
      auto c = lp->Accept(Now() + 5s);  // accepts, says nothing
      runtime::Sleep(500ms);
    });
    TLSConfig cc;
    cc.verify = false;
    auto ctx = TLSContext::NewClient(cc);
    auto raw = DialTCP(lp->LocalAddr().ToString(), {});
    ASSERT_TRUE(raw);
    EXPECT_THAT((*raw)->SetDeadline(Now() + 50ms), IsOk());
    auto c = TLSClient(std::move(*raw), *ctx);
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)->Handshake(), kErrTimeout);
    char buf[4];
    EXPECT_EQ((*c)->Read(buf).error(), kErrTimeout);  // the handshake result sticks
  });
}

// Many servers end a connection without close_notify. That is the end of the stream, both
// after data and again on every later read; during the handshake it is a failure that says so.
TEST_F(TLSTest, PeerClosingWithoutCloseNotifyEndsTheStream) {
  InRuntime([] {
    auto l = Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    std::shared_ptr<Listener> lp = std::move(*l);
    TLSConfig sc;
    sc.cert_pem = cert_;
    sc.key_pem = key_;
    Result<std::shared_ptr<TLSContext>> sctx = TLSContext::NewServer(sc);
    ASSERT_THAT(sctx, IsOk());
    std::shared_ptr<TLSContext> server_ctx = *sctx;
    runtime::Event served;
    Spawn([lp, server_ctx, &served] {
      // The first connection gets data and the end; the second ends inside the handshake.
      if (auto raw = lp->Accept(Now() + 5s)) {
        auto c = TLSServer(std::move(*raw), server_ctx);
        EXPECT_THAT((*c)->SetDeadline(Now() + 5s), IsOk());
        EXPECT_THAT((*c)->Write(std::string_view("hello")), IsOk());
        EXPECT_THAT((*c)->Close(), IsOk());  // no close_notify
      }
      if (auto raw = lp->Accept(Now() + 5s)) {
        // The client's hello, one record read whole (so that the close is a clean end, not
        // a reset), then the end.
        EXPECT_THAT((*raw)->SetDeadline(Now() + 5s), IsOk());
        std::string head(5, '\0');
        if (!io::ReadFull(**raw, head)) {
          std::string hello(
              (static_cast<unsigned char>(head[3]) << 8) | static_cast<unsigned char>(head[4]),
              '\0');
          EXPECT_THAT(io::ReadFull(**raw, hello), IsOk());
        }
        (void)(*raw)->Close();
      }
      served.Set();
    });
    TLSConfig cc;
    cc.verify = false;
    auto ctx = TLSContext::NewClient(cc);
    ASSERT_TRUE(ctx);
    Result<std::unique_ptr<TLSConn>> c = Connect(*lp, *ctx);
    ASSERT_THAT(c, IsOk());
    char buf[16];
    Result<size_t> n = (*c)->Read(buf);
    ASSERT_THAT(n, IsOk());
    EXPECT_EQ(std::string(buf, *n), "hello");
    for (int i = 0; i < 2; ++i) {
      n = (*c)->Read(buf);
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error(), io::kEOF) << n.error().Message();
    }
    Result<std::unique_ptr<TLSConn>> cut = Connect(*lp, *ctx);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().Message(), "tls: connection closed during the handshake");
    EXPECT_TRUE(served.Wait(Now() + 5s));
  });
}

TEST_F(TLSTest, BadKeyMaterialIsReported) {
  TLSConfig sc;
  sc.cert_pem = cert_;
  sc.key_pem = "not a key";
  EXPECT_FALSE(TLSContext::NewServer(sc));
  sc.key_pem = key_;
  sc.cert_pem = "garbage";
  EXPECT_FALSE(TLSContext::NewServer(sc));
  TLSConfig none;
  EXPECT_FALSE(TLSContext::NewServer(none));
  TLSConfig client;
  client.cert_pem = cert_;
  client.key_pem = key_;
  EXPECT_TRUE(TLSContext::NewClient(client));  // a client certificate loads
}

}  // namespace
}  // namespace qx::net
