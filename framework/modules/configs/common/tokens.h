// The tokens of managed configuration kept in the application keystore.
//
//   QX_ASSIGN_OR_RETURN(std::string token, LoadTokenFromKeystore(kManagerTokenKey));
//   QX_ASSIGN_OR_RETURN(std::string own, EnsureTokenInKeystore(kInstanceAccessTokenKey));
//
// Tokens are stored and read with surrounding white space removed. The keystore is the
// process's (framework/core/keystore); its errors come back unchanged. Token values are never
// logged.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::configs::common {

// The token the configuration manager issued to this instance.
inline constexpr std::string_view kManagerTokenKey = "configs_manager_token";
// A token an operator may store so that the instance can register again.
inline constexpr std::string_view kBootstrapTokenKey = "configs_manager_bootstrap_token";
// This instance's own token, offered to the manager at registration.
inline constexpr std::string_view kInstanceAccessTokenKey = "instance_access_token";

// Length of a token EnsureTokenInKeystore makes.
inline constexpr int kGeneratedTokenLength = 48;

// Whether the text is not empty after trimming white space.
bool SupportsManagedAccessToken(std::string_view token);

// The stored token, trimmed; an absent key gives "" and no error.
Result<std::string> LoadTokenFromKeystore(std::string_view key);
// Stores the token, trimmed, and saves the keystore.
Error SaveTokenToKeystore(std::string_view key, std::string_view token);
// The stored token or, when there is none, a new one of kGeneratedTokenLength characters of
// a-z0-9 from a secure random source, stored first.
Result<std::string> EnsureTokenInKeystore(std::string_view key);

}  // namespace qx::configs::common
