#include "framework/core/util/net/pkcs12.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>

#include "framework/core/errors/errors.h"
#include "platform/log/log.h"
#include "platform/net/tls.h"

namespace qx::util {

namespace {

// The providers this package loaded, unloaded again at exit (before OpenSSL's own clean-up,
// which leaves a provider that is still loaded partly unfreed).
class Providers {
 public:
  Providers() {
    // Loading any provider explicitly stops the default one from being loaded implicitly,
    // so both are loaded. A missing legacy module leaves the modern ciphers working.
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    if (legacy_ == nullptr) {
      log::Warnf("pkcs12: legacy provider not available: %s", net::OpenSSLErrorText());
    }
    ERR_clear_error();
  }
  ~Providers() {
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
  }
  Providers(const Providers&) = delete;
  Providers& operator=(const Providers&) = delete;

 private:
  OSSL_PROVIDER* default_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
};

void LoadLegacyProvider() { static Providers providers; }

qx::Result<std::string> ToPEM(int (*write)(BIO*, void*), void* object) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || write(bio.get(), object) != 1) {
    return errors::New("pkcs12: encoding PEM: " + net::OpenSSLErrorText());
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The first extension of cert that comes again later, as dotted text; empty when none does.
std::string RepeatedExtension(X509* cert) {
  const int n = X509_get_ext_count(cert);
  for (int i = 0; i < n; ++i) {
    const ASN1_OBJECT* obj = X509_EXTENSION_get_object(X509_get_ext(cert, i));
    if (X509_get_ext_by_OBJ(cert, obj, i) < 0) continue;
    char text[128];
    const int len = OBJ_obj2txt(text, sizeof(text), obj, 1);
    return len > 0 ? std::string(text, std::min<size_t>(len, sizeof(text) - 1)) : "unknown";
  }
  return std::string();
}

qx::Result<KeyAndCertificate> Decode(std::string_view bundle, const std::string& password,
                                     bool strict) {
  ERR_clear_error();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bundle.data());
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
      d2i_PKCS12(nullptr, &p, static_cast<long>(bundle.size())), PKCS12_free);
  if (!p12) return errors::New("pkcs12: " + net::OpenSSLErrorText());
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  const int ok = PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &ca);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_owner(key, EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert_owner(cert, X509_free);
  sk_X509_pop_free(ca, X509_free);
  if (ok != 1) return errors::New("pkcs12: " + net::OpenSSLErrorText());
  if (key == nullptr) return errors::New("pkcs12: bundle holds no private key");
  if (cert == nullptr) return errors::New("pkcs12: bundle holds no certificate");
  if (strict) {
    if (std::string oid = RepeatedExtension(cert); !oid.empty()) {
      return errors::New("pkcs12: the certificate contains extension " + oid + " twice");
    }
  }
  KeyAndCertificate out;
  qx::Result<std::string> key_pem = ToPEM(
      [](BIO* b, void* k) {
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr,
                                        nullptr);
      },
      key);
  if (!key_pem) return key_pem.error();
  qx::Result<std::string> cert_pem =
      ToPEM([](BIO* b, void* c) { return PEM_write_bio_X509(b, static_cast<X509*>(c)); }, cert);
  if (!cert_pem) return cert_pem.error();
  out.private_key_pem = std::move(*key_pem);
  out.certificate_pem = std::move(*cert_pem);
  return out;
}

}  // namespace

qx::Result<KeyAndCertificate> ParsePKCS12(std::string_view bundle, std::string_view password) {
  LoadLegacyProvider();
  return Decode(bundle, std::string(password), true);
}

qx::Result<KeyAndCertificate> ParsePKCS12WithDuplicateExtensionTolerance(
    std::string_view bundle, std::string_view password) {
  LoadLegacyProvider();
  qx::Result<KeyAndCertificate> decoded = Decode(bundle, std::string(password), false);
  if (decoded) return decoded;
  const qx::Error& failure = decoded.error();
  if (failure.Message().find("duplicate extension") == std::string_view::npos) return failure;
  log::Warnf("P12 certificate has duplicate extensions: %v", failure);
  return qx::NewError(
      "P12 certificate contains malformed certificate (duplicate extensions) - cannot bypass "
      "this error. Please regenerate your certificate without duplicate extensions: " +
          std::string(failure.Message()),
      failure);
}

}  // namespace qx::util
