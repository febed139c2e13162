#include "framework/core/util/net/tls_verify.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "framework/core/errors/errors.h"
#include "platform/log/log.h"
#include "platform/net/tls.h"

namespace qx::util {

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

qx::Result<X509Ptr> ParseDER(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return errors::New("x509: malformed certificate: " + net::OpenSSLErrorText());
  }
  return cert;
}

}  // namespace

CertPool::CertPool() : store_(X509_STORE_new(), X509_STORE_free) {
  if (!store_) throw std::bad_alloc();
}

int CertPool::AppendCertsFromPEM(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  int added = 0;
  for (;;) {
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    if (X509_STORE_add_cert(store_.get(), cert.get()) == 1) ++added;
  }
  ERR_clear_error();  // the end of the text, or text that is not a certificate
  return added;
}

qx::Error CertPool::AddCertDER(std::string_view der) {
  qx::Result<X509Ptr> cert = ParseDER(der);
  if (!cert) return cert.error();
  if (X509_STORE_add_cert(store_.get(), cert->get()) != 1) {
    return errors::New("x509: adding certificate: " + net::OpenSSLErrorText());
  }
  return qx::Error();
}

VerifyPeerFunc GetSkipHostnameVerifyFunc(const CertPool& roots) {
  return [roots](const std::vector<std::string>& der_chain) -> qx::Error {
    if (der_chain.empty()) return errors::New("tls: no certificate from server");
    std::vector<X509Ptr> certs;
    for (const std::string& der : der_chain) {
      qx::Result<X509Ptr> cert = ParseDER(der);
      if (!cert) {
        return qx::NewError(
            "failed to parse certificate from server: " + std::string(cert.error().Message()),
            cert.error());
      }
      certs.push_back(std::move(*cert));
    }
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> intermediates(
        sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_free(s); });
    for (size_t i = 1; i < certs.size(); ++i) sk_X509_push(intermediates.get(), certs[i].get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    if (!ctx ||
        X509_STORE_CTX_init(ctx.get(), roots.store(), certs[0].get(), intermediates.get()) != 1) {
      return errors::New("x509: verification setup: " + net::OpenSSLErrorText());
    }
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    // Every certificate of the pool is a trust anchor, an intermediate one included.
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN);
    if (X509_verify_cert(ctx.get()) != 1) {
      const int code = X509_STORE_CTX_get_error(ctx.get());
      ERR_clear_error();
      return qx::NewError(
          std::string("x509: certificate verify failed: ") + X509_verify_cert_error_string(code),
          qx::Error(), code);
    }
    return qx::Error();
  };
}

VerifyPeerFunc GetBypassCertificateVerifyFunc() {
  return [](const std::vector<std::string>&) -> qx::Error {
    log::Debugf("TLS certificate verification bypassed");
    return qx::Error();
  };
}

}  // namespace qx::util
