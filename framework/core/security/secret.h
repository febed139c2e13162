// The instance's token-signing secret.
//
// Made once per instance and shared through the key-value bucket "JWT_token" under the
// instance id, so every process of the instance verifies the same tokens. The stored value is
// sealed with the keystore entry kSealKeyName (keystore/stored_secret.h); a plain value an older
// process stored is still read. The first caller makes or fetches it under a lock, so callers
// on several tasks at once get one secret.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::security {

inline constexpr std::string_view kSecretBucket = "JWT_token";
inline constexpr std::string_view kSealKeyName = "security.token_secret_seal_key";

// "invalid secret: unable to create or retrieve secret key"
extern const Error kErrInvalidSecret;

// The secret; the key-value facade's or the keystore's error unchanged. Without a registered
// key-value store the facade raises, and the raise passes through.
Result<std::string> GetSecret();

}  // namespace qx::security
