// The sealing of session cookie values.
//
// A cookie value is base64url of "<unix time>|<ciphertext>|<mac>": the plain text (the JSON of
// the values, or the file store's session id) sealed with AES-256-GCM under SHA-256 of the
// encryption secret (a fresh 12-byte nonce before the ciphertext, the 16-byte tag after it,
// base64url again), then HMAC-SHA-256 under the authentication secret over the cookie name,
// the time and the ciphertext. A value that fails any check, or is older than the maximum
// age, reads kErrSessionNotValid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::webapi {

// "securecookie: the value is not valid"
extern const Error kErrSessionNotValid;

class SessionCodec {
 public:
  SessionCodec(std::string auth_secret, std::string encrypt_secret);

  // The cookie value for plain under the cookie name, stamped now; "secure random source
  // failed" or "session encryption failed" when the cipher cannot run.
  Result<std::string> Encode(std::string_view name, std::string_view plain) const;
  // The plain text; kErrSessionNotValid for anything forged, damaged or, when max_age is
  // positive, older than max_age seconds.
  Result<std::string> Decode(std::string_view name, std::string_view value, int64_t max_age) const;

 private:
  std::string Mac(std::string_view name, std::string_view body) const;

  std::string auth_;
  unsigned char key_[32];
};

}  // namespace qx::webapi
