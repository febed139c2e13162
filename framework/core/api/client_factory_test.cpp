#include "framework/core/api/client_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/core/api/tls_test_support.h"
#include "framework/core/env/env.h"
#include "framework/core/global/callbacks.h"
#include "framework/core/global/registry.h"
#include "framework/core/util/net/pkcs12.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/log/log.h"
#include "platform/net/tcp.h"
#include "platform/process/environ.h"
#include "platform/runtime/runtime.h"
#include "tests/http/test_proxies.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_server.h"

namespace qx::api {
namespace {

using qx::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class FactoryTLSTest : public ::testing::Test {
 protected:
  static std::string P(std::string_view name) { return testing::TestCerts::Get().Path(name); }
};

TEST_F(FactoryTLSTest, PemPairAndCaFile) {
  config::TLSConfig tls{
      .cert_file = P("client.pem"), .key_file = P("client.key"), .ca_file = P("ca.pem")};
  Result<net::TLSConfig> got = GetClientTLSConfig(tls);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->cert_pem, Slurp(P("client.pem")));
  EXPECT_EQ(got->key_pem, Slurp(P("client.key")));
  EXPECT_EQ(got->ca_pem, Slurp(P("ca.pem")));
  EXPECT_TRUE(got->verify);
  // No default_domain: the host dialed is sent and checked, never a fixed name.
  EXPECT_EQ(got->server_name, "");
  tls.default_domain = "api.example";
  EXPECT_EQ(GetClientTLSConfig(tls)->server_name, "api.example");
}

TEST_F(FactoryTLSTest, NoCaFileKeepsTheSystemStore) {
  config::TLSConfig tls{.ca_file = P("absent.pem")};
  Result<net::TLSConfig> got = GetClientTLSConfig(tls);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ca_pem, "");  // empty: the system trust store
  EXPECT_TRUE(got->verify);
}

TEST_F(FactoryTLSTest, Pkcs12Bundles) {
  for (const char* file : {"aes.p12", "legacy.pfx"}) {
    SCOPED_TRACE(file);
    config::TLSConfig tls{.cert_file = P(file), .cert_password = "pw"};
    Result<net::TLSConfig> got = GetClientTLSConfig(tls);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_THAT(got->cert_pem, HasSubstr("BEGIN CERTIFICATE"));
    EXPECT_THAT(got->key_pem, HasSubstr("PRIVATE KEY"));
    // The leaf is trusted as well.
    EXPECT_EQ(got->ca_pem, got->cert_pem);

    tls.cert_password = "wrong";
    Result<net::TLSConfig> bad = GetClientTLSConfig(tls);
    ASSERT_FALSE(bad.has_value());
    EXPECT_THAT(std::string(bad.error().Message()), HasSubstr("parse p12 cert: "));
    // The fallback still makes usable settings, verifying against the system store.
    net::TLSConfig plain = SimpleGetTLSConfig(&tls);
    EXPECT_TRUE(plain.verify);
    EXPECT_EQ(plain.cert_pem, "");
  }
}

// A leaf that repeats an extension fails the strict reader; the tolerant one loads it, and the
// log says so.
TEST_F(FactoryTLSTest, Pkcs12WithARepeatedExtensionLoadsWithBypass) {
  const std::string strict = "pkcs12: the certificate contains extension 2.5.29.19 twice";
  Result<util::KeyAndCertificate> refused = util::ParsePKCS12(Slurp(P("repeated.p12")), "pw");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), strict);

  qx::testing::LogCapture logs(log::Level::kInfo);
  config::TLSConfig tls{.cert_file = P("repeated.p12"), .cert_password = "pw"};
  Result<net::TLSConfig> got = GetClientTLSConfig(tls);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_THAT(got->cert_pem, HasSubstr("BEGIN CERTIFICATE"));
  EXPECT_THAT(got->key_pem, HasSubstr("PRIVATE KEY"));
  EXPECT_EQ(got->ca_pem, got->cert_pem);
  EXPECT_EQ(logs.Messages(),
            (std::vector<std::string>{
                "Client P12 certificate has duplicate extensions, attempting to load with "
                "bypass: " +
                    strict,
                "Client certificate loaded with bypass"}));

  // A bundle that is only wrong (not malformed) gets no second try.
  qx::testing::LogCapture errors(log::Level::kWarn);
  tls.cert_password = "wrong";
  ASSERT_FALSE(GetClientTLSConfig(tls).has_value());
  std::vector<std::string> lines = errors.Messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], ::testing::StartsWith("P12 certificate parsing error: pkcs12: "));
  EXPECT_THAT(errors.Text(), Not(HasSubstr("bypass")));
}

// With the debug switch on, a loaded bundle's leaf is described on standard output.
TEST_F(FactoryTLSTest, DebugSwitchDescribesTheLoadedBundle) {
  for (bool debug : {false, true}) {
    log::SetDebugSwitch(debug);
    config::TLSConfig tls{.cert_file = P("aes.p12"), .cert_password = "pw"};
    log::Flush();  // earlier tests' queued lines must not land in the capture
    ::testing::internal::CaptureStdout();
    Result<net::TLSConfig> got = GetClientTLSConfig(tls);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got.has_value());
    if (debug) {
      EXPECT_THAT(out, HasSubstr("-----[ TLS Certificate Loaded ]-----\nSource File:    " +
                                 P("aes.p12") + "\nSubject:        CN=client\n"));
    } else {
      EXPECT_EQ(out, "");
    }
  }
  log::SetDebugSwitch(false);
}

TEST_F(FactoryTLSTest, SiblingP12IsFoundWithoutKeyFile) {
  std::filesystem::copy_file(P("aes.p12"), P("side.p12"),
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(P("client.pem"), P("side.crt"),
                             std::filesystem::copy_options::overwrite_existing);
  config::TLSConfig tls{.cert_file = P("side.crt"), .cert_password = "pw"};
  Result<net::TLSConfig> got = GetClientTLSConfig(tls);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(tls.cert_file, P("side.p12"));
  EXPECT_THAT(got->key_pem, HasSubstr("PRIVATE KEY"));
}

// One GET over TLS to a peer serving the given certificate; the status, or 0 when the request
// failed.
int64_t GetOverTLS(const config::HTTPClientConfig& cfg, const std::string& cert,
                   const std::string& key) {
  int64_t status = -1;
  runtime::Run([&] {
    testing::TLSPeer peer(cert, key);
    std::unique_ptr<http::Client> client = GetPooledClient(&cfg);
    http::Request req;
    http::Response resp;
    req.SetRequestURI(peer.URL());
    Error err = client->DoTimeout(req, resp, std::chrono::seconds(10));
    status = err ? 0 : resp.StatusCode();
  });
  return status;
}

// The fast client presents the configured client certificate, from a PEM pair or a PKCS#12
// bundle, to a peer that demands one, and its later connections resume the first one's
// session.
TEST_F(FactoryTLSTest, FastClientPresentsItsCertificateAndResumesSessions) {
  struct Case {
    const char* name;
    config::TLSConfig tls;
    int64_t status;  // of each of two requests
  };
  const Case cases[] = {
      {"PEM pair",
       {.cert_file = P("client.pem"), .key_file = P("client.key"), .ca_file = P("ca.pem")},
       200},
      {"PKCS#12", {.cert_file = P("aes.p12"), .cert_password = "pw", .ca_file = P("ca.pem")}, 200},
      {"legacy PKCS#12",
       {.cert_file = P("legacy.pfx"), .cert_password = "pw", .ca_file = P("ca.pem")},
       200},
      // The extra chain check sees the chain of a resumed session too.
      {"PEM pair, name check skipped",
       {.cert_file = P("client.pem"),
        .key_file = P("client.key"),
        .ca_file = P("ca.pem"),
        .skip_domain_verify = true},
       200},
      {"no client certificate", {.ca_file = P("ca.pem")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::HTTPClientConfig cfg;
    cfg.tls = c.tls;
    runtime::Run([&] {
      testing::TLSPeer peer("server.pem", "server.key", /*require_client_cert=*/true);
      std::unique_ptr<http::Client> client = GetPooledClient(&cfg);
      for (int i = 0; i < 2; ++i) {
        http::Request req;
        http::Response resp;
        req.SetRequestURI(peer.URL());
        Error err = client->DoTimeout(req, resp, std::chrono::seconds(10));
        EXPECT_EQ(err ? 0 : resp.StatusCode(), c.status) << (err ? err.Message() : "");
      }
      // The peer closes every connection: the second request came on a new one.
      if (c.status == 200) {
        EXPECT_EQ(peer.answered.load(), 2);
        EXPECT_EQ(peer.resumed.load(), 1);
      } else {
        EXPECT_EQ(peer.answered.load(), 0);
      }
    });
  }
}

TEST_F(FactoryTLSTest, RequestVerifiesAgainstTheConfiguredCa) {
  config::HTTPClientConfig cfg;
  cfg.tls.ca_file = P("ca.pem");
  EXPECT_EQ(GetOverTLS(cfg, "server.pem", "server.key"), 200);
  // The test CA is not in the system store.
  cfg.tls.ca_file = "";
  EXPECT_EQ(GetOverTLS(cfg, "server.pem", "server.key"), 0);
  // A certificate the CA did not sign is refused.
  cfg.tls.ca_file = P("ca.pem");
  EXPECT_EQ(GetOverTLS(cfg, "ca.pem", "ca.key"), 0);
  // A fixed server name is what the certificate is checked against: this one is not in it.
  cfg.tls.default_domain = "localhost";
  EXPECT_EQ(GetOverTLS(cfg, "server.pem", "server.key"), 0);
  cfg.tls.default_domain = "";
  // Verification off accepts it.
  cfg.tls.skip_insecure_verify = true;
  EXPECT_EQ(GetOverTLS(cfg, "ca.pem", "ca.key"), 200);
}

// Settings without anchors leave the system trust store to the first TLS connection: building
// the clients opens no store file, the connection does and verifies against it. A copy of the
// test CA named by SSL_CERT_FILE stands in for the system store.
TEST_F(FactoryTLSTest, SystemStoreIsReadByTheFirstConnection) {
  qx::testing::TempDir dir;
  const std::string store = dir.Write("store.pem", testing::TestCerts::Get().Read("ca.pem"));
  ASSERT_THAT(process::Setenv("SSL_CERT_FILE", store), IsOk());
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, store.c_str(), IN_OPEN), 0);
  auto opened = [watch] {
    alignas(inotify_event) char buf[4096];
    bool any = false;
    while (::read(watch, buf, sizeof buf) > 0) any = true;
    return any;
  };

  config::HTTPClientConfig cfg;
  ASSERT_THAT(GetClientTLSConfig(cfg.tls).error(), IsOk());
  EXPECT_NE(GetPooledClient(&cfg), nullptr);
  EXPECT_TRUE(NewHTTPClient(&cfg).has_value());
  EXPECT_FALSE(opened()) << "the trust store was read before any connection";

  EXPECT_EQ(GetOverTLS(cfg, "server.pem", "server.key"), 200);
  EXPECT_TRUE(opened());
  // A certificate the stand-in store does not vouch for is still refused.
  EXPECT_EQ(GetOverTLS(cfg, "ca.pem", "ca.key"), 0);
  ::close(watch);
  EXPECT_THAT(process::Unsetenv("SSL_CERT_FILE"), IsOk());
}

// A client pair that does not match fails when the settings are built, not at a connection.
TEST_F(FactoryTLSTest, MismatchedPairFailsWithoutAnchors) {
  config::TLSConfig tls{.cert_file = P("client.pem"), .key_file = P("server.key")};
  Result<net::TLSConfig> got = GetClientTLSConfig(tls);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(std::string(got.error().Message()),
              HasSubstr("the private key does not match the certificate"));
  tls.key_file = P("client.key");
  EXPECT_TRUE(GetClientTLSConfig(tls).has_value());
}

TEST(FactoryClientTest, TimeoutsFromTheEntry) {
  config::HTTPClientConfig cfg;
  cfg.read_timeout = "5s";
  cfg.write_timeout = "7s";
  std::unique_ptr<http::Client> c = GetPooledClient(&cfg);
  EXPECT_EQ(c->ReadTimeout, std::chrono::seconds(5));
  EXPECT_EQ(c->WriteTimeout, std::chrono::seconds(7));
  EXPECT_EQ(c->Name, "");
  cfg.read_timeout = "";
  cfg.write_timeout = "soon";
  c = GetPooledClient(&cfg);
  EXPECT_EQ(c->ReadTimeout, std::chrono::seconds(60));
  EXPECT_EQ(c->WriteTimeout, std::chrono::seconds(60));
  EXPECT_THROW(GetPooledClient(nullptr), Panic);
}

// The proxy is chosen per target: the listed target goes through the CONNECT proxy (with the
// credential from the URL, scheme stripped), the other one is dialed directly; with proxies
// disabled everything is direct.
TEST(FactoryClientTest, ProxyChoicePerTarget) {
  runtime::Run([] {
    qx::testing::Proxies proxies;
    qx::testing::TestServer a([](qx::testing::Exchange& ex) { ex.Reply(200, "a"); });
    qx::testing::TestServer b([](qx::testing::Exchange& ex) { ex.Reply(200, "b"); });
    config::HTTPClientConfig cfg;
    cfg.proxy.enabled = true;
    cfg.proxy.domains[a.Addr()] =
        config::ProxyConfig{.http_proxy = "http://proxyuser:secret@" + proxies.ConnectAddr()};
    cfg.proxy.permitted = {"never.invalid"};  // b matches nothing: direct
    EXPECT_TRUE(ResolveProxy(cfg, a.Addr()).has_value());
    EXPECT_FALSE(ResolveProxy(cfg, b.Addr()).has_value());

    auto get = [](http::Client& c, const std::string& url) {
      http::Request req;
      http::Response resp;
      req.SetRequestURI(url);
      Error err = c.DoTimeout(req, resp, std::chrono::seconds(10));
      return err ? std::string("error: ") + std::string(err.Message()) : std::string(resp.Body());
    };
    std::unique_ptr<http::Client> client = GetPooledClient(&cfg);
    EXPECT_EQ(get(*client, a.URL("/")), "a");
    EXPECT_EQ(proxies.tunnels.load(), 1);
    EXPECT_EQ(get(*client, b.URL("/")), "b");
    EXPECT_EQ(proxies.tunnels.load(), 1);

    cfg.proxy.enabled = false;
    client = GetPooledClient(&cfg);
    EXPECT_EQ(get(*client, a.URL("/")), "a");
    EXPECT_EQ(proxies.tunnels.load(), 1);
    EXPECT_EQ(proxies.refused.load(), 0);
  });
}

TEST(FactoryProxyTest, StripProxyScheme) {
  EXPECT_EQ(StripProxyScheme("http://u:p@h:1"), "u:p@h:1");
  EXPECT_EQ(StripProxyScheme("u:p@h:1"), "u:p@h:1");
  EXPECT_EQ(StripProxyScheme("h:1"), "h:1");
  // The user information is given to the proxy as it reads, not as the URL escapes it.
  EXPECT_EQ(StripProxyScheme("http://us%3Aer:p%40s+s%2@h:1"), "us:er:p@s+s%2@h:1");
}

TEST(FactoryProxyTest, UpdateProxyEnvironment) {
  ASSERT_THAT(process::Setenv("NO_PROXY", "localhost"), IsOk());
  UpdateProxyEnvironment({.http_proxy = "http://p:3128", .socket5_proxy = "s:1080"});
  EXPECT_EQ(process::GetenvOr("HTTP_PROXY"), "http://p:3128");
  EXPECT_EQ(process::GetenvOr("HTTPS_PROXY"), "http://p:3128");
  EXPECT_EQ(process::GetenvOr("SOCKS5_PROXY"), "s:1080");
  EXPECT_FALSE(process::Getenv("NO_PROXY").has_value());

  ASSERT_THAT(process::Setenv("NO_PROXY", "localhost"), IsOk());
  UpdateProxyEnvironment({.using_proxy_env = true});
  EXPECT_FALSE(process::Getenv("HTTP_PROXY").has_value());
  EXPECT_FALSE(process::Getenv("HTTPS_PROXY").has_value());
  EXPECT_FALSE(process::Getenv("SOCKS5_PROXY").has_value());
  EXPECT_EQ(process::GetenvOr("NO_PROXY"), "localhost");
  IgnoreError(process::Unsetenv("NO_PROXY"));
}

// The init callback builds the default client from the entry "default" and writes its proxy
// settings into the environment when asked to.
TEST(FactoryInitTest, DefaultClientAndProxyEnvironment) {
  env::EnvPtr e = env::EmptyEnv();
  config::SystemConfig sys;
  config::HTTPClientConfig def;
  def.read_timeout = "3s";
  def.proxy.enabled = true;
  def.proxy.override_system_proxy_env = true;
  def.proxy.default_config.http_proxy = "http://proxy.test:3128";
  sys.http_client["default"] = def;
  e->SetSystemConfig(sys);
  global::RegisterEnv(e);
  ASSERT_THAT(process::Setenv("NO_PROXY", "localhost"), IsOk());

  RegisterDefaultClientsInit();
  for (const global::Callback& fn : global::GetInitCallback()) fn();

  ASSERT_NE(DefaultPooledClient(), nullptr);
  EXPECT_EQ(DefaultPooledClient()->ReadTimeout, std::chrono::seconds(3));
  ASSERT_NE(DefaultHTTPClient(), nullptr);
  EXPECT_EQ(DefaultHTTPClient()->options().timeout, std::chrono::seconds(60));
  EXPECT_EQ(DefaultHTTPClient()->options().max_conns_per_host, 1000);
  EXPECT_EQ(process::GetenvOr("HTTP_PROXY"), "http://proxy.test:3128");
  EXPECT_EQ(process::GetenvOr("HTTPS_PROXY"), "http://proxy.test:3128");
  EXPECT_FALSE(process::Getenv("NO_PROXY").has_value());
  IgnoreError(process::Unsetenv("HTTP_PROXY"));
  IgnoreError(process::Unsetenv("HTTPS_PROXY"));
}

}  // namespace
}  // namespace qx::api
