// Reading a PKCS#12 bundle (a private key with its certificate) for TLS client settings.
//
//   Result<util::KeyAndCertificate> kc =
//       util::ParsePKCS12WithDuplicateExtensionTolerance(bundle_bytes, password);
//   config.cert_pem = kc->certificate_pem;
//   config.key_pem = kc->private_key_pem;
//
// Two readers: ParsePKCS12 is strict, ParsePKCS12WithDuplicateExtensionTolerance tolerates a
// leaf certificate that repeats an extension.
//
// Contract:
// - ParsePKCS12 refuses a leaf certificate that carries one extension twice, with
//   "pkcs12: the certificate contains extension <dotted oid> twice" (a certificate must not
//   repeat one); the tolerant reader takes it as it is.
// - Bundles protected with the older PKCS#12 ciphers (RC2, 3DES) parse as well as AES ones:
//   the first call loads OpenSSL's "legacy" provider, beside its "default" one, into the
//   process's default OpenSSL context (process-wide and kept for the process's life).
// - A decoding failure whose text names a duplicate extension gives "P12 certificate
//   contains malformed certificate (duplicate extensions) - cannot bypass this error. Please
//   regenerate your certificate without duplicate extensions: " and the failure (its cause),
//   after a warning; any other failure is returned as it is ("pkcs12: " and OpenSSL's text).
//   OpenSSL itself decodes certificates that repeat an extension, so such bundles parse
//   (the tolerance); the error form is for a decoder failure that names them.
// - Stateless otherwise; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::util {

struct KeyAndCertificate {
  // PKCS#8 PEM, unencrypted: hold it like the password it came with.
  std::string private_key_pem;
  // The leaf certificate in PEM.
  std::string certificate_pem;
};

qx::Result<KeyAndCertificate> ParsePKCS12(std::string_view bundle, std::string_view password);
qx::Result<KeyAndCertificate> ParsePKCS12WithDuplicateExtensionTolerance(std::string_view bundle,
                                                                         std::string_view password);

}  // namespace qx::util
