// The verification callbacks and the PKCS#12 reader over certificates made at test time with
// the openssl tool: a root, an intermediate, leaves signed by the intermediate and a second,
// unrelated root.
#include "platform/net/tls.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/core/util/net/pkcs12.h"
#include "framework/core/util/net/tls_verify.h"
#include "platform/net/tcp.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/matchers.h"

namespace qx::util {
namespace {

using ::qx::testing::IsOk;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TLSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qx_util_net_tls_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "ca.ext") << "basicConstraints=critical,CA:TRUE\n"
                                      "keyUsage=critical,keyCertSign,cRLSign\n";
    std::ofstream(dir_ / "server.ext") << "subjectAltName=DNS:leaf.example\n"
                                          "extendedKeyUsage=serverAuth\n";
    std::ofstream(dir_ / "client.ext") << "extendedKeyUsage=clientAuth\n";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string sign = " -days 2 -set_serial ";
    Run("openssl req -x509 " + key + "-days 2 -subj /CN=Root -keyout root.key -out root.pem");
    Run("openssl req -x509 " + key + "-days 2 -subj /CN=Other -keyout other.key -out other.pem");
    Run("openssl req -new " + key + "-subj /CN=Inter -keyout inter.key -out inter.csr");
    Run("openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key" + sign +
        "2 -extfile ca.ext -out inter.pem");
    for (const char* leaf : {"server", "client"}) {
      const std::string l = leaf;
      Run("openssl req -new " + key + "-subj /CN=leaf.example -keyout " + l + ".key -out " + l +
          ".csr");
      Run("openssl x509 -req -in " + l + ".csr -CA inter.pem -CAkey inter.key" + sign +
          (l == "server" ? "3" : "4") + " -extfile " + l + ".ext -out " + l + ".pem");
    }
    for (const char* name : {"server", "inter"}) {
      const std::string n = name;
      Run("openssl x509 -in " + n + ".pem -outform DER -out " + n + ".der");
    }
    Run("openssl x509 -in client.pem -outform DER -out client.der");
    Run("openssl pkcs12 -export -legacy -inkey server.key -in server.pem -passout pass:pw "
        "-out legacy.p12");
    Run("openssl pkcs12 -export -inkey server.key -in server.pem -certfile inter.pem "
        "-passout pass:pw -out aes.p12");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static void Run(const std::string& cmd) {
    const std::string full = "cd " + dir_.string() + " && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  static std::string File(const char* name) { return ReadFile(dir_ / name); }

  static inline fs::path dir_;
};

TEST_F(TLSTest, SkipHostnameChecksTheChainButNotTheName) {
  CertPool roots;
  EXPECT_EQ(roots.AppendCertsFromPEM("not a certificate\n" + File("root.pem")), 1);
  VerifyPeerFunc verify = GetSkipHostnameVerifyFunc(roots);
  const std::string leaf = File("server.der"), inter = File("inter.der");

  // The leaf is for "leaf.example"; no name is checked, only the chain.
  EXPECT_THAT(verify({leaf, inter}), IsOk());
  // Without its intermediate the chain does not reach the root.
  qx::Error no_inter = verify({leaf});
  ASSERT_TRUE(no_inter);
  EXPECT_EQ(no_inter.Message(),
            "x509: certificate verify failed: unable to get local issuer certificate");
  // A leaf for client use only is refused for a server.
  EXPECT_TRUE(verify({File("client.der"), inter}));

  CertPool other;
  EXPECT_EQ(other.AppendCertsFromPEM(File("other.pem")), 1);
  EXPECT_TRUE(GetSkipHostnameVerifyFunc(other)({leaf, inter}));
  // Roots added after the callback was made count (the pool is shared).
  VerifyPeerFunc later = GetSkipHostnameVerifyFunc(other);
  EXPECT_THAT(other.AddCertDER(inter), IsOk());
  EXPECT_THAT(later({leaf}), IsOk());
}

TEST_F(TLSTest, SkipHostnameReportsUnparsableCertificates) {
  CertPool roots;
  roots.AppendCertsFromPEM(File("root.pem"));
  VerifyPeerFunc verify = GetSkipHostnameVerifyFunc(roots);
  std::string leaf = File("server.der");
  for (const std::string& bad :
       {std::string("\x30\x03\x02\x01", 4), leaf.substr(0, 40), leaf + "trailing"}) {
    qx::Error err = verify({leaf, bad});
    ASSERT_TRUE(err);
    EXPECT_TRUE(std::string(err.Message()).starts_with("failed to parse certificate from server: "))
        << err.Message();
    EXPECT_TRUE(err.Cause());
  }
  EXPECT_TRUE(roots.AddCertDER("garbage"));
}

TEST_F(TLSTest, BypassAcceptsAnything) {
  EXPECT_THAT(GetBypassCertificateVerifyFunc()({"garbage"}), IsOk());
}

// The callback in a real handshake: the server sends its chain for "leaf.example", the client
// asks for another name with the ordinary verification off, as the outbound client factory
// does when domain verification is skipped.
TEST_F(TLSTest, SkipHostnameInAHandshake) {
  runtime::Run([] {
    net::TLSConfig server_conf;
    server_conf.cert_pem = File("server.pem") + File("inter.pem");
    server_conf.key_pem = File("server.key");
    auto server_ctx = net::TLSContext::NewServer(server_conf);
    ASSERT_TRUE(server_ctx) << server_ctx.error().Message();
    auto ln = net::Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(ln);
    std::shared_ptr<net::Listener> listener = std::move(*ln);
    runtime::Spawn([listener, ctx = *server_ctx] {
      for (;;) {
        auto raw = listener->Accept();
        if (!raw) return;
        auto conn = net::TLSServer(std::move(*raw), ctx);
        if (!conn) continue;
        (void)(*conn)->SetDeadline(runtime::Now() + 5s);
        (void)(*conn)->Handshake();
      }
    });
    auto handshake = [&](const char* root_file) {
      CertPool roots;
      roots.AppendCertsFromPEM(File(root_file));
      net::TLSConfig conf;
      conf.verify = false;
      conf.server_name = "wrong.example";
      conf.verify_peer = GetSkipHostnameVerifyFunc(roots);
      auto ctx = net::TLSContext::NewClient(conf);
      EXPECT_TRUE(ctx);
      auto raw = net::DialTCP(listener->LocalAddr().ToString());
      EXPECT_TRUE(raw);
      auto conn = net::TLSClient(std::move(*raw), *ctx, "wrong.example");
      EXPECT_TRUE(conn);
      (void)(*conn)->SetDeadline(runtime::Now() + 5s);
      return (*conn)->Handshake();
    };
    EXPECT_THAT(handshake("root.pem"), IsOk());
    qx::Error refused = handshake("other.pem");
    ASSERT_TRUE(refused);
    EXPECT_NE(std::string(refused.Message()).find("unable to get local issuer certificate"),
              std::string::npos)
        << refused.Message();
    (void)listener->Close();
  });
}

TEST_F(TLSTest, PKCS12LegacyAndAESBundles) {
  for (const char* bundle : {"legacy.p12", "aes.p12"}) {
    qx::Result<KeyAndCertificate> kc =
        ParsePKCS12WithDuplicateExtensionTolerance(File(bundle), "pw");
    ASSERT_TRUE(kc) << bundle << ": " << kc.error().Message();
    EXPECT_EQ(kc->certificate_pem, File("server.pem")) << bundle;
    // The key belongs to the certificate: a TLS context takes the pair.
    net::TLSConfig conf;
    conf.cert_pem = kc->certificate_pem;
    conf.key_pem = kc->private_key_pem;
    auto ctx = net::TLSContext::NewServer(conf);
    EXPECT_TRUE(ctx) << bundle << ": " << ctx.error().Message();
  }
}

TEST_F(TLSTest, PKCS12Failures) {
  qx::Result<KeyAndCertificate> wrong =
      ParsePKCS12WithDuplicateExtensionTolerance(File("aes.p12"), "nope");
  ASSERT_FALSE(wrong);
  EXPECT_NE(std::string(wrong.error().Message()).find("mac verify failure"), std::string::npos)
      << wrong.error().Message();
  qx::Result<KeyAndCertificate> garbage =
      ParsePKCS12WithDuplicateExtensionTolerance("not a bundle", "pw");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(std::string(garbage.error().Message()).starts_with("pkcs12: "));
}

}  // namespace
}  // namespace qx::util
