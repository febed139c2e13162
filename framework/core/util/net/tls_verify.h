// Certificate-verification callbacks for TLS client settings (net::TLSConfig::verify_peer).
//
//   util::CertPool roots;
//   roots.AppendCertsFromPEM(ca_text);
//   config.verify_peer = util::GetSkipHostnameVerifyFunc(roots);
//
// Contract:
// - A callback receives the peer's chain in DER form, leaf first (at least one certificate)
//   and returns no error to accept it.
// - GetSkipHostnameVerifyFunc's callback checks the chain against the roots (the other
//   certificates of the chain serve as intermediates) for server use at the current time,
//   and not the host name. A certificate that does not parse gives
//   "failed to parse certificate from server: " and the parser's text.
// - GetBypassCertificateVerifyFunc's callback accepts every chain and logs
//   "TLS certificate verification bypassed" at debug level.
// - A CertPool may be shared: the callbacks keep their own reference to its certificates,
//   and certificates added later are trusted by callbacks made earlier.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

typedef struct x509_store_st X509_STORE;

namespace qx::util {

// A set of trusted root certificates; copies share the same set. Safe for concurrent use.
class CertPool {
 public:
  // An empty pool: it trusts nothing.
  CertPool();
  // Adds every PEM certificate in the text, passing over text that is not one; returns how
  // many were added.
  int AppendCertsFromPEM(std::string_view pem);
  // Adds one certificate in DER form.
  qx::Error AddCertDER(std::string_view der);

  X509_STORE* store() const { return store_.get(); }

 private:
  std::shared_ptr<X509_STORE> store_;
};

using VerifyPeerFunc = std::function<qx::Error(const std::vector<std::string>& der_chain)>;

VerifyPeerFunc GetSkipHostnameVerifyFunc(const CertPool& roots);
VerifyPeerFunc GetBypassCertificateVerifyFunc();

}  // namespace qx::util
