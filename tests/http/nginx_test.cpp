// The client against nginx on 127.0.0.1: plain and TLS, fixed, chunked and gzip bodies,
// long keep-alive runs, and both proxy dialers through proxies written here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/lib/http/client.h"
#include "framework/lib/http/httpproxy/proxy_dialer.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/bufio/reader.h"
#include "platform/net/tcp.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"
#include "tests/http/test_proxies.h"
#include "tests/testing/in_runtime.h"

namespace qx::http {
namespace {

using ::qx::testing::InRuntime;
using namespace std::chrono_literals;

std::string NginxBinary() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int FreePort() {
  int port = 0;
  InRuntime([&port] {
    std::unique_ptr<net::Listener> ln = std::move(*net::Listener::Listen("127.0.0.1:0"));
    port = ln->LocalAddr().port();
  });
  return port;
}

// nginx with its own config in a temporary folder, as a child process stopped by pid.
class NginxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bin_ = NginxBinary();
    if (bin_.empty()) return;
    char tmpl[] = "/tmp/qx-nginx-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const std::string d = dir_;
    ::chmod(d.c_str(), 0755);  // nginx's workers read the files as another user
    // A CA and a server certificate for 127.0.0.1, made with the openssl tool.
    const std::string cmd =
        "cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=qx-test-ca >/dev/null 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key "
        "-out srv.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1' > ext.cnf && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
        "-days 2 -extfile ext.cnf >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl failed";
    ::mkdir((d + "/www").c_str(), 0755);
    ::mkdir((d + "/tmp").c_str(), 0755);
    std::string text;
    for (int i = 0; text.size() < 20000; ++i)
      text += "line " + std::to_string(i) + " of the text file\n";
    std::ofstream(d + "/www/file.txt") << text;
    file_text_ = text;
    http_port_ = FreePort();
    https_port_ = FreePort();
    short_port_ = FreePort();
    std::ofstream conf(d + "/nginx.conf");
    conf << "worker_processes 1;\ndaemon off;\npid " << d << "/nginx.pid;\nerror_log " << d
         << "/error.log warn;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
         << "  client_body_temp_path " << d << "/tmp;\n  proxy_temp_path " << d << "/tmp;\n"
         << "  fastcgi_temp_path " << d << "/tmp;\n  uwsgi_temp_path " << d << "/tmp;\n"
         << "  scgi_temp_path " << d << "/tmp;\n  keepalive_requests 100000;\n"
         << "  gzip on; gzip_min_length 1; gzip_types text/plain;\n"
         << "  server {\n    listen 127.0.0.1:" << http_port_ << ";\n"
         << "    listen 127.0.0.1:" << https_port_ << " ssl;\n"
         << "    ssl_certificate " << d << "/srv.pem;\n    ssl_certificate_key " << d
         << "/srv.key;\n"
         << "    root " << d << "/www;\n"
         << "    location /hello { return 200 'hello world'; }\n"
         << "    location /post { return 200 'posted $request_method'; }\n  }\n"
         << "  server {\n    listen 127.0.0.1:" << short_port_ << ";\n    keepalive_requests 50;\n"
         << "    location / { return 200 'short'; }\n  }\n}\n";
    conf.close();
    const std::string conf_path = d + "/nginx.conf";
    const char* argv[] = {bin_.c_str(), "-c", conf_path.c_str(), "-p", dir_.c_str(), nullptr};
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // nginx ends with this process even when it dies without tearing down, and keeps none
      // of its output streams open.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execv(bin_.c_str(), const_cast<char**>(argv));
      ::_exit(127);
    }
    // Wait until all three ports answer.
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      ::usleep(50000);
      InRuntime([&up] {
        up = true;
        for (int p : {http_port_, https_port_, short_port_}) {
          up = up &&
               net::DialTCP("127.0.0.1:" + std::to_string(p), {.deadline = runtime::Now() + 1s});
        }
      });
    }
    ASSERT_TRUE(up) << ReadFile(d + "/error.log");
  }
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
      pid_ = 0;
    }
    if (!dir_.empty()) (void)std::system(("rm -rf " + dir_).c_str());
  }
  void SetUp() override {
    if (bin_.empty()) GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh)";
  }
  static std::string URL(std::string_view path, int port = 0, bool tls = false) {
    return std::string(tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port ? port : http_port_) + std::string(path);
  }

  static inline std::string bin_, dir_, file_text_;
  static inline int http_port_ = 0, https_port_ = 0, short_port_ = 0;
  static inline pid_t pid_ = 0;
};

// Counts the connections a client dials.
DialFunc CountingDial(std::atomic<int>* n) {
  return [n](std::string_view addr) -> Result<std::unique_ptr<net::Conn>> {
    n->fetch_add(1);
    return Dial(addr);
  };
}

TEST_F(NginxTest, GetAndPostWithFixedAndChunkedBodies) {
  InRuntime([] {
    Client c;
    std::atomic<int> dials{0};
    c.Dial = CountingDial(&dials);
    Request req;
    Response resp;
    req.SetRequestURI(URL("/hello"));
    ASSERT_FALSE(c.Do(req, resp));
    EXPECT_EQ(resp.StatusCode(), 200);
    EXPECT_EQ(resp.Body(), "hello world");

    req.Reset();
    req.SetRequestURI(URL("/post"));
    req.Header.SetMethod("POST");
    req.SetBody(std::string(50000, 'p'));
    ASSERT_FALSE(c.Do(req, resp));
    EXPECT_EQ(resp.Body(), "posted POST");

    req.Reset();
    req.SetRequestURI(URL("/post"));
    req.Header.SetMethod("POST");
    req.SetBodyStreamWriter([](bufio::Writer& w) {
      for (int i = 0; i < 100; ++i) (void)w.WriteString(std::string(1000, 'c'));
    });
    ASSERT_FALSE(c.Do(req, resp));
    EXPECT_EQ(resp.StatusCode(), 200);
    EXPECT_EQ(resp.Body(), "posted POST");

    req.Reset();
    req.SetRequestURI(URL("/file.txt"));
    ASSERT_FALSE(c.Do(req, resp));
    EXPECT_TRUE(resp.Body() == file_text_) << resp.Body().size() << " bytes";
    EXPECT_EQ(resp.Header.ContentLength(), static_cast<int64_t>(file_text_.size()));
    EXPECT_EQ(dials.load(), 1);
  });
}

TEST_F(NginxTest, GzipResponsesAreChunkedAndDecode) {
  InRuntime([] {
    Client c;
    Request req;
    Response resp;
    req.SetRequestURI(URL("/file.txt"));
    req.Header.Set("Accept-Encoding", "gzip");
    ASSERT_FALSE(c.Do(req, resp));
    EXPECT_EQ(resp.Header.ContentEncoding(), "gzip");
    EXPECT_LT(resp.Body().size(), file_text_.size());
    EXPECT_TRUE(resp.GetRawBody() == file_text_) << resp.GetRawBody().size() << " bytes";
    // The connection stays in step after a chunked body.
    req.Reset();
    req.SetRequestURI(URL("/hello"));
    ASSERT_FALSE(c.Do(req, resp));
    EXPECT_EQ(resp.Body(), "hello world");
  });
}

TEST_F(NginxTest, ThousandsOfKeepAliveRequests) {
  InRuntime([] {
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
    // A server that ends keep-alive every 50 requests: POSTs still all succeed.
    Client s;
    std::atomic<int> sdials{0};
    s.Dial = CountingDial(&sdials);
    Request req;
    Response resp;
    for (int i = 0; i < 300; ++i) {
      req.Reset();
      req.SetRequestURI(URL("/", short_port_));
      req.Header.SetMethod("POST");
      ASSERT_FALSE(s.Do(req, resp)) << i;
      ASSERT_EQ(resp.Body(), "short");
    }
    EXPECT_EQ(sdials.load(), 6);
  });
}

TEST_F(NginxTest, TLSWithTheTestCAAndWithoutVerification) {
  InRuntime([] {
    Request req;
    Response resp;
    {
      Client c;
      auto conf = std::make_shared<net::TLSConfig>();
      conf->ca_pem = ReadFile(dir_ + "/ca.pem");
      c.TLSConfig = conf;
      for (int i = 0; i < 3; ++i) {
        req.Reset();
        req.SetRequestURI(URL("/hello", https_port_, true));
        ASSERT_FALSE(c.Do(req, resp));
        EXPECT_EQ(resp.Body(), "hello world");
      }
    }
    {
      Client c;  // the system trust store does not know the test CA
      req.Reset();
      req.SetRequestURI(URL("/hello", https_port_, true));
      EXPECT_TRUE(c.Do(req, resp));
    }
    {
      Client c;
      auto conf = std::make_shared<net::TLSConfig>();
      conf->verify = false;
      c.TLSConfig = conf;
      c.WriteTimeout = 20s;  // the handshake runs at dial time, bounded (loose: busy hosts)
      req.Reset();
      req.SetRequestURI(URL("/file.txt", https_port_, true));
      ASSERT_FALSE(c.Do(req, resp));
      EXPECT_TRUE(resp.Body() == file_text_) << resp.Body().size() << " bytes";
    }
  });
}

TEST_F(NginxTest, ThroughConnectAndSocks5Proxies) {
  InRuntime([] {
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
        ASSERT_FALSE(c.Do(req, resp));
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
      ASSERT_FALSE(c.Do(req, resp));
      EXPECT_TRUE(resp.Body() == file_text_) << resp.Body().size() << " bytes";
      // TLS through the tunnel.
      auto conf = std::make_shared<net::TLSConfig>();
      conf->ca_pem = ReadFile(dir_ + "/ca.pem");
      c.TLSConfig = conf;
      req.Reset();
      req.SetRequestURI(URL("/hello", https_port_, true));
      ASSERT_FALSE(c.Do(req, resp));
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
      ASSERT_FALSE(c.Do(req, resp));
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
