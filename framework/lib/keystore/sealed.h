// The encrypted body of the store file: sealing and opening with a password (internal).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/base64.h"
#include "platform/base/result.h"

namespace qx::keystore::detail {

inline constexpr size_t kSaltSize = 64;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr int kIterations = 10000;

// "the secure random source failed": Seal returns it unwrapped.
extern const Error kErrRandomSource;

// salt + nonce + AES-256-GCM(plaintext) with a key derived from the password; fresh salt and
// nonce from the secure random source. Errors carry the maker's texts (see file_keystore.h).
Result<std::string> Seal(std::string_view password, std::string_view plaintext);
// The plaintext of a sealed record; the errors are unwrapped (the caller adds
// "could not decrypt the keystore: ").
Result<std::string> Open(std::string_view password, std::string_view sealed);

// Standard Base64 with padding.
using ::qx::EncodeBase64;
// Fails on anything but standard Base64 with correct padding.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace qx::keystore::detail
