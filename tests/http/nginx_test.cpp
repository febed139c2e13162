// The client against nginx on 127.0.0.1: plain and TLS, fixed, chunked and gzip bodies,
// long keep-alive runs, and both proxy dialers through proxies written here.
#include "tests/testing/nginx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include "framework/lib/http/client.h"
#include "framework/lib/http/httpproxy/proxy_dialer.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/bufio/reader.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"
#include "tests/http/test_proxies.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::http {
namespace {

using ::qx::testing::InRuntime;
using ::qx::testing::IsOk;
using ::qx::testing::Nginx;
using namespace std::chrono_literals;

// nginx for each test, serving plain and TLS: /hello, /post, and a text file of 20 kB
// (gzipped on request); the certificates are made once for the suite.
class NginxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Nginx::Installed()) return;
    // A CA and a server certificate for 127.0.0.1, made with the openssl tool.
    qx::testing::TempDir certs;
    const std::string cmd =
        "cd " + certs.path() +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=qx-test-ca >/dev/null 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key "
        "-out srv.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1' > ext.cnf && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
        "-days 2 -extfile ext.cnf >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl failed";
    ca_pem_ = certs.Read("ca.pem");
    srv_pem_ = certs.Read("srv.pem");
    srv_key_ = certs.Read("srv.key");
    file_text_.clear();
    for (int i = 0; file_text_.size() < 20000; ++i)
      file_text_ += "line " + std::to_string(i) + " of the text file\n";
  }
  void SetUp() override {
    if (!Nginx::Installed()) GTEST_SKIP() << Nginx::kMissing;
    ASSERT_FALSE(srv_pem_.empty()) << "no test certificates";
    nginx_.emplace(
        Nginx::Config{.server = "    root www;\n"
                                "    location /hello { return 200 'hello world'; }\n"
                                "    location /post { return 200 'posted $request_method'; }\n",
                      .http = "  access_log off;\n  keepalive_requests 100000;\n"
                              "  gzip on; gzip_min_length 1; gzip_types text/plain;\n",
                      .files = {{"www/file.txt", file_text_}},
                      .tls_cert = srv_pem_,
                      .tls_key = srv_key_});
  }
  std::string URL(std::string_view path) const {
    return "http://" + nginx_->Addr() + std::string(path);
  }
  std::string TLSURL(std::string_view path) const {
    return "https://" + nginx_->TLSAddr() + std::string(path);
  }

  static inline std::string ca_pem_, srv_pem_, srv_key_, file_text_;
  std::optional<Nginx> nginx_;
};

// Counts the connections a client dials.
DialFunc CountingDial(std::atomic<int>* n) {
  return [n](std::string_view addr) -> Result<std::unique_ptr<net::Conn>> {
    n->fetch_add(1);
    return Dial(addr);
  };
}

TEST_F(NginxTest, GetAndPostWithFixedAndChunkedBodies) {
  InRuntime([&] {
    Client c;
    std::atomic<int> dials{0};
    c.Dial = CountingDial(&dials);
    Request req;
    Response resp;
    req.SetRequestURI(URL("/hello"));
    ASSERT_THAT(c.Do(req, resp), IsOk());
    EXPECT_EQ(resp.StatusCode(), 200);
    EXPECT_EQ(resp.Body(), "hello world");

    req.Reset();
    req.SetRequestURI(URL("/post"));
    req.Header.SetMethod("POST");
    req.SetBody(std::string(50000, 'p'));
    ASSERT_THAT(c.Do(req, resp), IsOk());
    EXPECT_EQ(resp.Body(), "posted POST");

    req.Reset();
    req.SetRequestURI(URL("/post"));
    req.Header.SetMethod("POST");
    req.SetBodyStreamWriter([](bufio::Writer& w) {
      for (int i = 0; i < 100; ++i) (void)w.WriteString(std::string(1000, 'c'));
    });
    ASSERT_THAT(c.Do(req, resp), IsOk());
    EXPECT_EQ(resp.StatusCode(), 200);
    EXPECT_EQ(resp.Body(), "posted POST");

    req.Reset();
    req.SetRequestURI(URL("/file.txt"));
    ASSERT_THAT(c.Do(req, resp), IsOk());
    EXPECT_TRUE(resp.Body() == file_text_) << resp.Body().size() << " bytes";
    EXPECT_EQ(resp.Header.ContentLength(), static_cast<int64_t>(file_text_.size()));
    EXPECT_EQ(dials.load(), 1);
  });
}

TEST_F(NginxTest, GzipResponsesAreChunkedAndDecode) {
  InRuntime([&] {
    Client c;
    Request req;
    Response resp;
    req.SetRequestURI(URL("/file.txt"));
    req.Header.Set("Accept-Encoding", "gzip");
    ASSERT_THAT(c.Do(req, resp), IsOk());
    EXPECT_EQ(resp.Header.ContentEncoding(), "gzip");
    EXPECT_LT(resp.Body().size(), file_text_.size());
    EXPECT_TRUE(resp.GetRawBody() == file_text_) << resp.GetRawBody().size() << " bytes";
    // The connection stays in step after a chunked body.
    req.Reset();
    req.SetRequestURI(URL("/hello"));
    ASSERT_THAT(c.Do(req, resp), IsOk());
    EXPECT_EQ(resp.Body(), "hello world");
  });
}

TEST_F(NginxTest, ThousandsOfKeepAliveRequests) {
  // A server that ends keep-alive every 50 requests.
  const Nginx short_lived(
      {.server = "    keepalive_requests 50;\n    location / { return 200 'short'; }\n"});
  InRuntime([&] {
    Client c;
    std::atomic<int> dials{0};
    c.Dial = CountingDial(&dials);
    runtime::WaitGroup wg;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
      wg.Add(1);
      runtime::Spawn([&] {
        Request req;
        Response resp;
        for (int i = 0; i < 1000; ++i) {
          req.Reset();
          req.SetRequestURI(URL("/hello"));
          if (!c.Do(req, resp) && resp.Body() == "hello world") ok++;
        }
        wg.Done();
      });
    }
    wg.Wait();
    EXPECT_EQ(ok.load(), 4000);
    EXPECT_LE(dials.load(), 4);
    // Against the server that ends keep-alive every 50 requests, POSTs still all succeed.
    Client s;
    std::atomic<int> sdials{0};
    s.Dial = CountingDial(&sdials);
    Request req;
    Response resp;
    for (int i = 0; i < 300; ++i) {
      req.Reset();
      req.SetRequestURI("http://" + short_lived.Addr() + "/");
      req.Header.SetMethod("POST");
      ASSERT_THAT(s.Do(req, resp), IsOk()) << i;
      ASSERT_EQ(resp.Body(), "short");
    }
    EXPECT_EQ(sdials.load(), 6);
  });
}

TEST_F(NginxTest, TLSWithTheTestCAAndWithoutVerification) {
  InRuntime([&] {
    Request req;
    Response resp;
    {
      Client c;
      auto conf = std::make_shared<net::TLSConfig>();
      conf->ca_pem = ca_pem_;
      c.TLSConfig = conf;
      for (int i = 0; i < 3; ++i) {
        req.Reset();
        req.SetRequestURI(TLSURL("/hello"));
        ASSERT_THAT(c.Do(req, resp), IsOk());
        EXPECT_EQ(resp.Body(), "hello world");
      }
    }
    {
      Client c;  // the system trust store does not know the test CA
      req.Reset();
      req.SetRequestURI(TLSURL("/hello"));
      EXPECT_TRUE(c.Do(req, resp));
    }
    {
      Client c;
      auto conf = std::make_shared<net::TLSConfig>();
      conf->verify = false;
      c.TLSConfig = conf;
      c.WriteTimeout = 20s;  // the handshake runs at dial time, bounded (loose: busy hosts)
      req.Reset();
      req.SetRequestURI(TLSURL("/file.txt"));
      ASSERT_THAT(c.Do(req, resp), IsOk());
      EXPECT_TRUE(resp.Body() == file_text_) << resp.Body().size() << " bytes";
    }
  });
}

TEST_F(NginxTest, ThroughConnectAndSocks5Proxies) {
  InRuntime([&] {
    qx::testing::Proxies proxies;
    Request req;
    Response resp;
    {
      Client c;
      c.MaxIdleConnDuration = 100ms;  // idle tunnels end soon after the test
      c.Dial = httpproxy::HTTPDialerTimeout("proxyuser:secret@" + proxies.ConnectAddr(), 2s);
      for (int i = 0; i < 3; ++i) {
        req.Reset();
        req.SetRequestURI(URL("/hello"));
        ASSERT_THAT(c.Do(req, resp), IsOk());
        EXPECT_EQ(resp.Body(), "hello world");
      }
      EXPECT_EQ(proxies.tunnels.load(), 1);  // one kept-alive tunnel
    }
    {
      Client c;
      c.MaxIdleConnDuration = 100ms;  // idle tunnels end soon after the test
      c.Dial = httpproxy::HTTPDialer(proxies.ConnectAddr());
      req.Reset();
      req.SetRequestURI(URL("/hello"));
      Error err = c.Do(req, resp);
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(),
                "could not connect to proxy: " + proxies.ConnectAddr() + " status code: 407");
    }
    {
      Client c;
      c.MaxIdleConnDuration = 100ms;  // idle tunnels end soon after the test
      c.Dial = httpproxy::SocksDialer("socks5://su:sp@" + proxies.SocksAddr());
      req.Reset();
      req.SetRequestURI(URL("/file.txt"));
      ASSERT_THAT(c.Do(req, resp), IsOk());
      EXPECT_TRUE(resp.Body() == file_text_) << resp.Body().size() << " bytes";
      // TLS through the tunnel.
      auto conf = std::make_shared<net::TLSConfig>();
      conf->ca_pem = ca_pem_;
      c.TLSConfig = conf;
      req.Reset();
      req.SetRequestURI(TLSURL("/hello"));
      ASSERT_THAT(c.Do(req, resp), IsOk());
      EXPECT_EQ(resp.Body(), "hello world");
      EXPECT_EQ(proxies.tunnels.load(), 3);
    }
    {
      Client c;
      c.MaxIdleConnDuration = 100ms;  // idle tunnels end soon after the test
      c.Dial = httpproxy::SocksDialer("socks5://su:wrong@" + proxies.SocksAddr());
      req.Reset();
      req.SetRequestURI(URL("/hello"));
      EXPECT_TRUE(c.Do(req, resp));
    }
    {
      // User information is percent-decoded ("s%75" is "su"); a broken escape fails before
      // any connection is made.
      Client c;
      c.MaxIdleConnDuration = 100ms;  // idle tunnels end soon after the test
      c.Dial = httpproxy::SocksDialer("socks5://s%75:s%70@" + proxies.SocksAddr());
      req.Reset();
      req.SetRequestURI(URL("/hello"));
      ASSERT_THAT(c.Do(req, resp), IsOk());
      EXPECT_EQ(resp.Body(), "hello world");
      Client broken;
      broken.Dial = httpproxy::SocksDialer("socks5://su:s%7g@" + proxies.SocksAddr());
      Error err = broken.Do(req, resp);
      ASSERT_TRUE(err);
      EXPECT_NE(std::string(err.Message()).find("invalid URL escape"), std::string::npos)
          << err.Message();
    }
    EXPECT_EQ(proxies.refused.load(), 2);
  });
}

}  // namespace
}  // namespace qx::http
