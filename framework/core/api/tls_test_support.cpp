#include "framework/core/api/tls_test_support.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include "platform/net/tls.h"
#include "platform/runtime/runtime.h"

namespace qx::api::testing {
namespace {

void Sh(const std::string& cmd) {
  ASSERT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0) << cmd;
}

// A self-signed leaf whose basic-constraints extension comes twice, with its key, as a
// PKCS#12 bundle under the password "pw". The openssl tool replaces a repeated extension, so
// the bundle is made here.
void WriteRepeatedExtensionBundle(const std::string& path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("repeated"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  for (int i = 0; i < 2; ++i) {
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:FALSE");
    ASSERT_NE(ext, nullptr);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  PKCS12* p12 = PKCS12_create("pw", "repeated", key, cert, nullptr, 0, 0, 0, 0, 0);
  ASSERT_NE(p12, nullptr);
  BIO* out = BIO_new_file(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(i2d_PKCS12_bio(out, p12), 1);
  BIO_free(out);
  PKCS12_free(p12);
  X509_free(cert);
  EVP_PKEY_free(key);
}

int OnServerName(SSL* ssl, int*, void* arg) {
  static_cast<TLSPeer*>(arg)->SawServerName(SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name));
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

const TestCerts& TestCerts::Get() {
  static const TestCerts* certs = new TestCerts();
  return *certs;
}

TestCerts::TestCerts() {
  const std::string d = dir_.path();
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  Sh("openssl req -x509 " + ec + "-days 1 -subj /CN=testca -keyout " + d + "/ca.key -out " + d +
     "/ca.pem");
  for (auto [who, san] : {std::pair{"server", "IP:127.0.0.1"}, std::pair{"named", "DNS:api.test"},
                          std::pair{"client", "IP:127.0.0.1"}}) {
    const std::string w = d + "/" + who;
    Sh("openssl req " + ec + "-subj /CN=" + who + " -keyout " + w + ".key -out " + w + ".csr");
    Sh(std::string("printf 'subjectAltName=") + san + "' > " + w + ".ext");
    Sh("openssl x509 -req -days 1 -in " + w + ".csr -CA " + d + "/ca.pem -CAkey " + d +
       "/ca.key -CAcreateserial -extfile " + w + ".ext -out " + w + ".pem");
  }
  const std::string in = " -inkey " + d + "/client.key -in " + d + "/client.pem -passout pass:pw";
  Sh("openssl pkcs12 -export" + in + " -out " + d + "/aes.p12");
  Sh("openssl pkcs12 -export -legacy" + in + " -out " + d + "/legacy.pfx");
  WriteRepeatedExtensionBundle(d + "/repeated.p12");
}

TLSPeer::TLSPeer(std::string_view cert, std::string_view key, bool require_client_cert) {
  const TestCerts& certs = TestCerts::Get();
  Result<std::unique_ptr<net::Listener>> ln = net::Listener::Listen("127.0.0.1:0");
  EXPECT_TRUE(ln.has_value());
  ln_ = std::move(*ln);
  net::TLSConfig sc{.cert_pem = certs.Read(cert), .key_pem = certs.Read(key)};
  Result<std::shared_ptr<net::TLSContext>> ctx = net::TLSContext::NewServer(sc);
  EXPECT_TRUE(ctx.has_value()) << ctx.error().Message();
  SSL_CTX* raw = (*ctx)->ssl_ctx();
  SSL_CTX_set_tlsext_servername_callback(raw, OnServerName);
  SSL_CTX_set_tlsext_servername_arg(raw, this);
  if (require_client_cert) {
    EXPECT_EQ(SSL_CTX_load_verify_locations(raw, certs.Path("ca.pem").c_str(), nullptr), 1);
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // A server that verifies its clients resumes only sessions of its own context.
    static const unsigned char kSessionContext[] = "qx test peer";
    EXPECT_EQ(SSL_CTX_set_session_id_context(raw, kSessionContext, sizeof kSessionContext - 1), 1);
  }
  wg_.Add(1);
  runtime::Spawn([this, server = *ctx] {
    for (;;) {
      auto raw_conn = ln_->Accept();
      if (!raw_conn) break;
      SawServerName(nullptr);  // a client that sends none leaves it empty
      std::shared_ptr<net::Conn> c(net::TLSServer(std::move(*raw_conn), server)->release());
      wg_.Add(1);
      runtime::Spawn([this, c] {
        IgnoreError(c->SetDeadline(runtime::Now() + std::chrono::seconds(10)));
        std::string in;
        char buf[1024];
        while (in.find("\r\n\r\n") == std::string::npos) {
          Result<size_t> n = c->Read(buf);
          if (!n || *n == 0) break;
          in.append(buf, *n);
        }
        if (in.find("\r\n\r\n") != std::string::npos) {
          answered++;
          if (static_cast<net::TLSConn*>(c.get())->Resumed()) resumed++;
          (void)c->Write(std::string_view(
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"));
        }
        IgnoreError(c->Close());
        wg_.Done();
      });
    }
    wg_.Done();
  });
}

TLSPeer::~TLSPeer() {
  IgnoreError(ln_->Close());
  wg_.Wait();
}

std::string TLSPeer::LastServerName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return server_name_;
}

void TLSPeer::SawServerName(const char* name) {
  std::lock_guard<std::mutex> lock(mu_);
  server_name_ = name != nullptr ? name : "";
}

}  // namespace qx::api::testing
