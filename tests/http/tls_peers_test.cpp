// The client against TLS servers on 127.0.0.1 that misbehave: certificates that are expired,
// made for another name, from an unknown issuer or sent with a chain of 250 KB, and
// connections that end without close_notify or are reset inside a record.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "framework/lib/http/client.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/io/io.h"
#include "platform/net/tcp.h"
#include "platform/net/tls.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::http {
namespace {

using ::qx::testing::InRuntime;
using ::qx::testing::IsOk;
using namespace std::chrono_literals;

// Made once with the openssl tool: a test CA; "good" (IPs 127.0.0.1 and ::1), "expired"
// (127.0.0.1, valid until yesterday) and "other" (DNS other.example only), all signed by the CA;
// and "huge", the good leaf followed by 400 copies of the CA certificate (some 250 KB).
class Certs {
 public:
  static const Certs& Get() {
    static const Certs* certs = new Certs();
    return *certs;
  }
  std::string Read(std::string_view name) const { return dir_.Read(name); }

 private:
  Certs() {
    const std::string d = dir_.Path();
    auto sh = [](const std::string& cmd) {
      ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
    };
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    sh("openssl req -x509" + ec + " -days 2 -subj /CN=qx-test-ca -keyout " + d + "/ca.key -out " +
       d + "/ca.pem");
    struct Leaf {
      const char* name;
      const char* san;
      const char* days;
    };
    for (const Leaf& l :
         {Leaf{"good", "IP:127.0.0.1,IP:::1", "1"}, Leaf{"expired", "IP:127.0.0.1", "-1"},
          Leaf{"other", "DNS:other.example", "1"}}) {
      const std::string w = d + "/" + l.name;
      dir_.Write(std::string(l.name) + ".ext", std::string("subjectAltName=") + l.san + "\n");
      sh("openssl req" + ec + " -subj /CN=" + l.name + " -keyout " + w + ".key -out " + w + ".csr");
      sh("openssl x509 -req -in " + w + ".csr -CA " + d + "/ca.pem -CAkey " + d +
         "/ca.key -CAcreateserial -days " + l.days + " -extfile " + w + ".ext -out " + w + ".pem");
    }
    std::string huge = dir_.Read("good.pem");
    const std::string ca = dir_.Read("ca.pem");
    for (int i = 0; i < 400; ++i) huge += ca;
    dir_.Write("huge.pem", huge);
  }
  qx::testing::TempDir dir_;
};

// Serves every connection with `serve` over TLS with the named certificate and key.
class TLSPeer {
 public:
  using Serve = std::function<void(net::TLSConn&)>;
  TLSPeer(std::string_view cert, std::string_view key, Serve serve,
          const char* listen = "127.0.0.1:0") {
    const Certs& certs = Certs::Get();
    net::TLSConfig sc;
    sc.cert_pem = certs.Read(cert);
    sc.key_pem = certs.Read(key);
    Result<std::shared_ptr<net::TLSContext>> ctx = net::TLSContext::NewServer(sc);
    EXPECT_THAT(ctx, IsOk());
    Result<std::unique_ptr<net::Listener>> ln = net::Listener::Listen(listen);
    EXPECT_THAT(ln, IsOk());
    ln_ = std::move(*ln);
    wg_.Add(1);
    runtime::Spawn([this, server = *ctx, serve = std::move(serve)] {
      for (;;) {
        Result<std::unique_ptr<net::TCPConn>> raw = ln_->Accept();
        if (!raw) break;
        std::shared_ptr<net::TLSConn> c(net::TLSServer(std::move(*raw), server)->release());
        wg_.Add(1);
        runtime::Spawn([this, c, serve] {
          IgnoreError(c->SetDeadline(runtime::Now() + 10s));
          serve(*c);
          IgnoreError(c->Close());  // never with close_notify
          wg_.Done();
        });
      }
      wg_.Done();
    });
  }
  ~TLSPeer() {
    IgnoreError(ln_->Close());
    wg_.Wait();
  }
  std::string URL() const { return "https://" + ln_->LocalAddr().ToString() + "/"; }

 private:
  std::unique_ptr<net::Listener> ln_;
  runtime::WaitGroup wg_;
};

// Reads a request head; false when the client went away first.
bool ReadHead(net::Conn& c) {
  std::string in;
  char buf[1024];
  while (in.find("\r\n\r\n") == std::string::npos) {
    Result<size_t> n = c.Read(buf);
    if (!n) return false;
    in.append(buf, *n);
  }
  return true;
}

void AnswerOk(net::TLSConn& c) {
  if (ReadHead(c))
    (void)c.Write(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
}

struct Outcome {
  Error err;
  int status = 0;
  std::string body;
  runtime::Duration took{0};
};

Outcome GetFrom(const TLSPeer& peer, const net::TLSConfig& tls) {
  Client c;
  c.DialDualStack = true;
  c.TLSConfig = std::make_shared<const net::TLSConfig>(tls);
  Request req;
  req.SetRequestURI(peer.URL());
  Response resp;
  const runtime::Time start = runtime::Now();
  Outcome out;
  out.err = c.DoTimeout(req, resp, 10s);
  out.took = runtime::Now() - start;
  if (!out.err) {
    out.status = resp.StatusCode();
    out.body = std::string(resp.Body());
  }
  return out;
}

TEST(TLSPeers, CertificatesWithVerificationOnAndOff) {
  struct Case {
    const char* name;
    const char* cert;
    const char* key;
    bool trust_ca, verify;
    const char* err;  // a part of the error's text; "" for a 200
    const char* listen = "127.0.0.1:0";
  };
  const Case cases[] = {
      {"trusted", "good.pem", "good.key", true, true, ""},
      // The name checked is the IPv6 address dialed.
      {"trusted over IPv6", "good.pem", "good.key", true, true, "", "[::1]:0"},
      {"expired", "expired.pem", "expired.key", true, true, "certificate has expired"},
      {"for another name", "other.pem", "other.key", true, true, "IP address mismatch"},
      {"unknown issuer", "good.pem", "good.key", false, true, "unable to get local issuer"},
      {"expired, not verified", "expired.pem", "expired.key", false, false, ""},
      {"another name, not verified", "other.pem", "other.key", false, false, ""},
      // OpenSSL's bound on the peer's certificate list ends it, verified or not.
      {"a chain of 250 KB", "huge.pem", "good.key", true, true, "excessive message size"},
      {"a chain of 250 KB, not verified", "huge.pem", "good.key", false, false,
       "excessive message size"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    InRuntime([&] {
      TLSPeer peer(k.cert, k.key, AnswerOk, k.listen);
      net::TLSConfig tls;
      tls.verify = k.verify;
      if (k.trust_ca) tls.ca_pem = Certs::Get().Read("ca.pem");
      Outcome out = GetFrom(peer, tls);
      if (*k.err == '\0') {
        ASSERT_THAT(out.err, IsOk());
        EXPECT_EQ(out.status, 200);
        EXPECT_EQ(out.body, "ok");
      } else {
        ASSERT_TRUE(out.err);
        EXPECT_NE(out.err.Message().find(k.err), std::string::npos) << out.err.Message();
      }
      EXPECT_LT(out.took, 8s);
    });
  }
}

// How the answer's end shows: a close without close_notify ends a body that runs until the
// connection ends, and cuts a fixed-length one; so does a reset inside a record.
TEST(TLSPeers, ConnectionsThatEndAbruptly) {
  struct Case {
    const char* name;
    std::function<void(net::TLSConn&)> serve;
    const char* body;  // nullptr: the request fails
  };
  const Case cases[] = {
      {"until close",
       [](net::TLSConn& c) {
         if (ReadHead(c)) (void)c.Write(std::string_view("HTTP/1.1 200 OK\r\n\r\nall of it"));
       },
       "all of it"},
      {"fixed length cut short",
       [](net::TLSConn& c) {
         if (ReadHead(c)) {
           (void)c.Write(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"));
         }
       },
       nullptr},
      {"reset inside a record",
       [](net::TLSConn& c) {
         if (!ReadHead(c)) return;
         (void)c.Write(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome"));
         // The header of a 16 KiB application-data record and a few of its bytes, then RST.
         (void)c.Raw().Write(std::string_view("\x17\x03\x03\x40\x00zzzzzzzz", 13));
         linger l{1, 0};
         ::setsockopt(dynamic_cast<net::TCPConn&>(c.Raw()).fd(), SOL_SOCKET, SO_LINGER, &l,
                      sizeof l);
       },
       nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    InRuntime([&] {
      TLSPeer peer("good.pem", "good.key", k.serve);
      net::TLSConfig tls;
      tls.verify = false;
      Outcome out = GetFrom(peer, tls);
      if (k.body != nullptr) {
        ASSERT_THAT(out.err, IsOk());
        EXPECT_EQ(out.body, k.body);
      } else {
        EXPECT_TRUE(out.err) << "body: " << out.body;
      }
    });
  }
}

}  // namespace
}  // namespace qx::http
