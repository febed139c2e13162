// The factory's general client (NewHTTPClient) on real sockets: TLS against peers made with
// the openssl tool, time and connection limits against the in-process test server, and the
// dial step through the CONNECT and SOCKS5 test proxies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <atomic>

#include "framework/core/api/client_factory.h"
#include "framework/core/api/tls_test_support.h"
#include "platform/process/environ.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"
#include "tests/http/test_proxies.h"
#include "tests/testing/matchers.h"
#include "tests/testing/test_server.h"

namespace qx::api {
namespace {

using namespace std::chrono_literals;
using qx::testing::Exchange;
using ::qx::testing::IsOk;
using qx::testing::TestServer;
using ::testing::HasSubstr;

std::unique_ptr<util::HTTPClient> General(const config::HTTPClientConfig& cfg) {
  Result<std::unique_ptr<util::HTTPClient>> c = NewHTTPClient(&cfg);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// The body, or "error: " and the error's text.
std::string Get(util::HTTPClient& c, const std::string& url) {
  util::HTTPResult res;
  Error err = util::ExecuteRequestWithCatchFlag(&c, {.Method = "GET", .Url = url}, &res, true);
  return err ? "error: " + std::string(err.Message()) : res.Body;
}

std::string P(std::string_view name) { return testing::TestCerts::Get().Path(name); }

// Each row: the client's TLS record and the peer's certificate; whether the GET succeeds and
// the server name the peer saw.
TEST(GeneralClientTLS, VerificationClientCertificatesAndServerName) {
  struct Case {
    const char* what;
    config::TLSConfig tls;
    const char* cert;  // the peer's, with its key beside it
    bool client_cert_required;
    bool ok;
    const char* sni;
  } cases[] = {
      {"configured CA", {.ca_file = P("ca.pem")}, "server", false, true, ""},
      {"system store lacks the test CA", {}, "server", false, false, ""},
      {"not signed by the CA", {.ca_file = P("ca.pem")}, "ca", false, false, ""},
      {"verification off", {.skip_insecure_verify = true}, "ca", false, true, ""},
      {"malformed-certificate bypass", {.bypass_malformed_cert = true}, "ca", false, true, ""},
      // A fixed name is sent and verified instead of the address dialed.
      {"fixed name",
       {.ca_file = P("ca.pem"), .default_domain = "api.test"},
       "named",
       false,
       true,
       "api.test"},
      {"name not in the certificate", {.ca_file = P("ca.pem")}, "named", false, false, ""},
      {"fixed name not in the certificate",
       {.ca_file = P("ca.pem"), .default_domain = "other.test"},
       "named",
       false,
       false,
       "other.test"},
      // The extra chain check keeps the ordinary verification, host name included.
      {"domain check on top",
       {.ca_file = P("ca.pem"), .skip_domain_verify = true},
       "server",
       false,
       true,
       ""},
      {"domain check keeps name verification",
       {.ca_file = P("ca.pem"), .skip_domain_verify = true},
       "named",
       false,
       false,
       ""},
      {"no client certificate", {.ca_file = P("ca.pem")}, "server", true, false, ""},
      {"PEM client certificate",
       {.cert_file = P("client.pem"), .key_file = P("client.key"), .ca_file = P("ca.pem")},
       "server",
       true,
       true,
       ""},
      {"PKCS#12 client certificate",
       {.cert_file = P("aes.p12"), .cert_password = "pw", .ca_file = P("ca.pem")},
       "server",
       true,
       true,
       ""},
      {"legacy PKCS#12 client certificate",
       {.cert_file = P("legacy.pfx"), .cert_password = "pw", .ca_file = P("ca.pem")},
       "server",
       true,
       true,
       ""},
  };
  runtime::Run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      testing::TLSPeer peer(std::string(c.cert) + ".pem", std::string(c.cert) + ".key",
                            c.client_cert_required);
      config::HTTPClientConfig cfg;
      cfg.tls = c.tls;
      cfg.dial_timeout = "30s";  // the handshake counts too; a busy host may need seconds
      std::unique_ptr<util::HTTPClient> client = General(cfg);
      const std::string got = Get(*client, peer.URL());
      if (c.ok) {
        EXPECT_EQ(got, "ok");
      } else {
        EXPECT_THAT(got, HasSubstr("error: GET \"" + peer.URL() + "\": "));
        EXPECT_EQ(peer.answered.load(), 0);
      }
      EXPECT_EQ(peer.LastServerName(), c.sni);
    }
  });
}

// The extra chain check sees the peer's chain (leaf first) and its error is the call's reason,
// with verification on or off.
TEST(GeneralClientTLS, ExtraChainCheckDecides) {
  runtime::Run([] {
    testing::TLSPeer peer("server.pem", "server.key");
    for (bool verify : {false, true}) {
      SCOPED_TRACE(verify);
      std::atomic<size_t> chain_size{0};
      std::string leaf_subject;
      util::HTTPClientOptions opts;
      opts.tls.verify = verify;
      opts.tls.ca_pem = testing::TestCerts::Get().Read("ca.pem");
      bool refuse = false;
      opts.tls.verify_peer = [&](const std::vector<std::string>& chain) -> Error {
        chain_size = chain.size();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(chain[0].data());
        X509* leaf = d2i_X509(nullptr, &p, static_cast<long>(chain[0].size()));
        char cn[64] = {0};
        if (leaf != nullptr) {
          X509_NAME_get_text_by_NID(X509_get_subject_name(leaf), NID_commonName, cn, sizeof cn);
          X509_free(leaf);
        }
        leaf_subject = cn;
        return refuse ? NewError("pinned leaf mismatch") : Error();
      };
      util::HTTPClient client(opts);
      EXPECT_EQ(Get(client, peer.URL()), "ok");
      EXPECT_GE(chain_size.load(), 1u);
      EXPECT_EQ(leaf_subject, "server");

      refuse = true;
      util::HTTPClient strict(opts);  // a client of its own: no session to resume
      EXPECT_EQ(Get(strict, peer.URL()), "error: GET \"" + peer.URL() + "\": pinned leaf mismatch");
    }
  });
}

TEST(GeneralClientLimits, TimeoutOfTheWholeCall) {
  runtime::Run([] {
    runtime::Event release;
    TestServer server([&](Exchange& ex) {
      release.Wait(runtime::Now() + 10s);  // answers only when the test lets it
      ex.Reply(200, "late");
    });
    config::HTTPClientConfig cfg;
    cfg.timeout = "300ms";
    std::unique_ptr<util::HTTPClient> client = General(cfg);
    const runtime::Time start = runtime::Now();
    util::HTTPResult res;
    Error err = util::ExecuteRequestWithCatchFlag(
        client.get(), {.Method = "GET", .Url = server.URL("/slow")}, &res, true);
    ASSERT_TRUE(err);
    EXPECT_TRUE(Is(err, util::kErrDeadlineExceeded)) << err.Message();
    EXPECT_GE(runtime::Now() - start, 250ms);
    EXPECT_LT(runtime::Now() - start, 5s);
    release.Set();
  });
}

// With one connection per host, concurrent calls queue for it: the server sees one connection
// for all of them, and a call whose deadline passes while it waits never connects.
TEST(GeneralClientLimits, ConnectionsPerHost) {
  runtime::Run([] {
    std::atomic<int> busy{0}, most{0};
    TestServer server([&](Exchange& ex) {
      const int now = ++busy;
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      runtime::Sleep(20ms);
      --busy;
      ex.Reply(200, "ok");
    });
    config::HTTPClientConfig cfg;
    cfg.max_connection_per_host = 1;
    std::unique_ptr<util::HTTPClient> client = General(cfg);
    std::atomic<int> ok{0};
    runtime::WaitGroup wg;
    for (int t = 0; t < 6; ++t) {
      wg.Add(1);
      runtime::Spawn([&] {
        for (int i = 0; i < 2; ++i) ok += Get(*client, server.URL("/")) == "ok";
        wg.Done();
      });
    }
    wg.Wait();
    EXPECT_EQ(ok.load(), 12);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(most.load(), 1);

    // Hold the one connection, then ask with a short deadline.
    runtime::Event release;
    TestServer held([&](Exchange& ex) {
      release.Wait(runtime::Now() + 10s);
      ex.Reply(200, "held");
    });
    runtime::WaitGroup first;
    first.Add(1);
    runtime::Spawn([&] {
      EXPECT_EQ(Get(*client, held.URL("/")), "held");
      first.Done();
    });
    while (held.Requests() == 0) runtime::Sleep(1ms);
    util::Request late{.Method = "GET", .Url = held.URL("/")};
    late.Context = util::RequestContext{.deadline = runtime::Now() + 100ms};
    util::HTTPResult res;
    Error err = util::ExecuteRequestWithCatchFlag(client.get(), late, &res, true);
    EXPECT_TRUE(Is(err, util::kErrDeadlineExceeded)) << err.Message();
    EXPECT_EQ(held.Connections(), 1);
    release.Set();
    first.Wait();
  });
}

TEST(GeneralClientProxy, ThroughTheConnectAndSocksProxies) {
  runtime::Run([] {
    qx::testing::Proxies proxies;
    proxies.socks_anonymous = true;
    TestServer a([](Exchange& ex) { ex.Reply(200, "a"); });
    TestServer b([](Exchange& ex) { ex.Reply(200, "b"); });
    config::HTTPClientConfig cfg;
    cfg.proxy.enabled = true;
    // The user information of the URL is the tunnel's credential.
    cfg.proxy.domains[a.Addr()] =
        config::ProxyConfig{.http_proxy = "http://proxyuser:secret@" + proxies.ConnectAddr()};
    cfg.proxy.domains[b.Addr()] = config::ProxyConfig{.socket5_proxy = proxies.SocksAddr()};
    std::unique_ptr<util::HTTPClient> client = General(cfg);
    EXPECT_EQ(Get(*client, a.URL("/")), "a");
    EXPECT_EQ(proxies.tunnels.load(), 1);
    EXPECT_EQ(Get(*client, b.URL("/")), "b");
    EXPECT_EQ(proxies.tunnels.load(), 2);
    EXPECT_EQ(proxies.refused.load(), 0);

    // A refused tunnel names the proxy, the target and the proxy's answer.
    cfg.proxy.domains[a.Addr()].http_proxy = "proxyuser:wrong@" + proxies.ConnectAddr();
    client = General(cfg);
    EXPECT_EQ(Get(*client, a.URL("/x")), "error: GET \"" + a.URL("/x") + "\": http proxy " +
                                             proxies.ConnectAddr() + " CONNECT " + a.Addr() +
                                             " failed: 407 Proxy Authentication Required");
    EXPECT_EQ(proxies.refused.load(), 1);

    // A proxy text without a port fails each call; proxies switched off make every call direct.
    cfg.proxy.domains[a.Addr()].http_proxy = "proxy.invalid";
    client = General(cfg);
    EXPECT_EQ(Get(*client, a.URL("/")),
              "error: invalid HTTP proxy URL (missing host or port): http://proxy.invalid");
    cfg.proxy.enabled = false;
    client = General(cfg);
    EXPECT_EQ(Get(*client, a.URL("/")), "a");
    EXPECT_EQ(Get(*client, b.URL("/")), "b");
    EXPECT_EQ(proxies.tunnels.load(), 2);
  });
}

// The choice for a target without calling it: `using_proxy_env` asks the environment as an
// https request for port 443 and as http otherwise; NO_PROXY and the user information apply.
TEST(GeneralClientProxy, EnvironmentRules) {
  const char* kVars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",   "https_proxy",
                         "NO_PROXY",   "no_proxy",   "REQUEST_METHOD"};
  for (const char* v : kVars) IgnoreError(process::Unsetenv(v));
  ASSERT_THAT(process::Setenv("HTTPS_PROXY", "http://u%40x:pw@secure.proxy:3129"), IsOk());
  ASSERT_THAT(process::Setenv("HTTP_PROXY", "plain.proxy"), IsOk());
  ASSERT_THAT(process::Setenv("NO_PROXY", "skip.example"), IsOk());
  config::HTTPClientConfig cfg;
  cfg.proxy.enabled = true;
  cfg.proxy.default_config.using_proxy_env = true;
  std::unique_ptr<util::HTTPClient> client = General(cfg);
  using Kind = util::ProxyChoice::Kind;
  struct Case {
    std::string_view scheme, host, port;
    Kind kind;
    std::string address, user;
  } cases[] = {
      {"https", "api.example", "443", Kind::kHTTPTunnel, "secure.proxy:3129", "u@x"},
      // The port decides, not the scheme.
      {"http", "api.example", "443", Kind::kHTTPTunnel, "secure.proxy:3129", "u@x"},
      {"https", "api.example", "8443", Kind::kHTTPTunnel, "plain.proxy:80", ""},
      {"http", "skip.example", "80", Kind::kDirect, "", ""},
      {"http", "127.0.0.1", "80", Kind::kDirect, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::string(c.port));
    Result<util::ProxyChoice> got =
        client->options().proxy({.scheme = c.scheme, .host = c.host, .port = c.port});
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->kind, c.kind);
    EXPECT_EQ(got->address, c.address);
    EXPECT_EQ(got->user, c.user);
    EXPECT_EQ(got->has_credentials, !c.user.empty());
  }
  ASSERT_THAT(process::Setenv("HTTP_PROXY", "ftp://odd.proxy"), IsOk());
  EXPECT_FALSE(client->options().proxy({.scheme = "http", .host = "a.example", .port = "80"}));
  for (const char* v : kVars) IgnoreError(process::Unsetenv(v));
}

// Static settings decide through the entry's rules; without them the installed resolver does.
TEST(GeneralClientProxy, ResolverCell) {
  config::HTTPClientConfig plain;
  EXPECT_FALSE(ResolveProxy(plain, "api.example:443").has_value());
  std::atomic<int> asked{0};
  SetProxyResolver([&](const config::HTTPClientConfig&, std::string_view addr) {
    ++asked;
    return addr == "api.example:443"
               ? std::optional<config::ProxyConfig>(config::ProxyConfig{.http_proxy = "r:1"})
               : std::nullopt;
  });
  std::optional<config::ProxyConfig> got = ResolveProxy(plain, "api.example:443");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->http_proxy, "r:1");
  EXPECT_FALSE(ResolveProxy(plain, "other.example:443").has_value());
  EXPECT_EQ(asked.load(), 2);

  config::HTTPClientConfig fixed;
  fixed.proxy.enabled = true;
  fixed.proxy.default_config.http_proxy = "static:2";
  EXPECT_EQ(ResolveProxy(fixed, "api.example:443")->http_proxy, "static:2");
  EXPECT_EQ(asked.load(), 2);  // not asked when the entry has settings of its own
  SetProxyResolver(nullptr);
  EXPECT_FALSE(ResolveProxy(plain, "api.example:443").has_value());
}

TEST(GeneralClientProxy, ProxyDialAddrAndLogText) {
  Result<ProxyDialTarget> t = ProxyDialAddr("http://us%65r:p%3Ass@proxy.example:3128");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->address, "proxy.example:3128");
  EXPECT_EQ(t->user, "user");
  EXPECT_EQ(t->password, "p:ss");
  EXPECT_TRUE(t->has_credentials);
  t = ProxyDialAddr("[::1]:8080");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->address, "[::1]:8080");
  EXPECT_FALSE(t->has_credentials);
  EXPECT_EQ(ProxyDialAddr("proxy.example").error().Message(),
            "invalid HTTP proxy URL (missing host or port): http://proxy.example");
  EXPECT_THAT(std::string(ProxyDialAddr("http://a b:1").error().Message()),
              HasSubstr("invalid HTTP proxy URL: "));
  // The proxy's credentials stay out of its errors.
  EXPECT_EQ(ProxyDialAddr("u:secret@proxy.example").error().Message(),
            "invalid HTTP proxy URL (missing host or port): http://proxy.example");
  EXPECT_EQ(ProxyDialAddr("http://u:sec ret@proxy.example:1").error().Message(),
            "invalid HTTP proxy URL: parse \"http://***@proxy.example:1\": Bad password");

  EXPECT_EQ(
      ProxyLogText({.http_proxy = "http://u:secret@p:3128", .socket5_proxy = "s:1080"}),
      R"({"HTTPProxy":"http://p:3128","Socket5Proxy":"s:1080","UsingEnvironmentProxySettings":false})");
  EXPECT_EQ(ProxyLogText({.http_proxy = "u:secret@p:3128/x@y", .using_proxy_env = true}),
            R"({"HTTPProxy":"p:3128/x@y","Socket5Proxy":"","UsingEnvironmentProxySettings":true})");
}

TEST(GeneralClientTLS, CertInfoDescribesTheLeaf) {
  Result<std::string> info =
      CertInfo(testing::TestCerts::Get().Read("client.pem"), "/etc/qx/client.p12");
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  const std::string& s = *info;
  EXPECT_EQ(s.rfind("-----[ TLS Certificate Loaded ]-----\nSource File:    /etc/qx/client.p12\n"
                    "Subject:        CN=client\nIssuer:         CN=testca\nSerial Number:  ",
                    0),
            0u)
      << s;
  EXPECT_THAT(s, ::testing::ContainsRegex("\nValid From:     20[0-9-]{8}T[0-9:]{8}Z\n"
                                          "Valid To:       20[0-9-]{8}T[0-9:]{8}Z\n"));
  EXPECT_THAT(s, HasSubstr("\nDNS Names:      []\nEmail Addresses:[]\nIP Addresses:   [127.0.0.1]\n"
                           "Signature Algo: ecdsa-with-SHA256\n"
                           "------------------------------------\n"));
  EXPECT_FALSE(CertInfo("not a certificate", "x").has_value());
}

}  // namespace
}  // namespace qx::api
