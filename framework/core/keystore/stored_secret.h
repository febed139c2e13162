// Secrets stored outside the keystore (in the key-value facade), sealed with a key that stays
// inside it, so that a copy of the key-value store alone reveals none of them.
//
//   Result<std::string> sealed = SealStoredSecret(kMySealKey, secret);   // store *sealed
//   Result<std::string> secret = OpenStoredSecret(kMySealKey, stored);   // read back
//
// Contract:
//   - A sealed value is "v1:" followed by standard Base64 of the keystore's own record (salt,
//     nonce, AES-256-GCM ciphertext and tag; key derived from the seal key with PBKDF2), so it
//     is text and safe in any store. A fresh salt and nonce are drawn for every seal.
//   - The seal key is the application keystore's entry key_name: 32 characters of a-z0-9 from
//     a secure random source, made and saved on first use. Callers serialise the first use of
//     one key name (each caller already holds its own lock while it makes its secret).
//   - OpenStoredSecret gives a value without the "v1:" prefix unchanged: a plain value that an
//     older process stored is still read (secrets are made of a-z0-9, never with a ":").
//   - Errors: the keystore's (unavailable, not writable) and the record's ("could not decrypt
//     keystore data: message authentication failed" for a value sealed under another key, or
//     changed); "illegal base64 data" for a damaged text.
//   - Cost: one key derivation per call (some milliseconds); meant for secrets made or read
//     once per process, never for a request path.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::keystore {

inline constexpr std::string_view kSealedSecretPrefix = "v1:";

Result<std::string> SealStoredSecret(std::string_view key_name, std::string_view secret);
Result<std::string> OpenStoredSecret(std::string_view key_name, std::string_view stored);

}  // namespace qx::keystore
