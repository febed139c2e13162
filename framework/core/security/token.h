// Verification of HMAC-signed JSON web tokens (HS256, HS384, HS512) carrying UserClaims.
//
// A token is three base64url parts (no padding) joined by ".": a header naming "alg", the
// claims, and the signature over the first two parts. The signature is compared in constant
// time. Claims: the registered ones (iss, sub, aud, exp, nbf, iat, jti) and the user's
// provider, login, roles, userid and last_login.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/core/security/user.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::security {

// "token is malformed"
extern const Error kErrTokenMalformed;
// "token signature is invalid"
extern const Error kErrTokenSignature;
// "token has invalid claims: token is expired"
extern const Error kErrTokenExpired;
// "token has invalid claims: token is not valid yet"
extern const Error kErrTokenNotValidYet;

// Gives the key for a token whose header names alg, or an error that ends the parse.
using KeyFunc = std::function<Result<std::string>(std::string_view alg)>;

// Parses and verifies token; checks exp and nbf against the wall clock when present.
Result<UserClaims> ParseToken(std::string_view token, const KeyFunc& key);

// Signs claims with alg ("HS256", "HS384" or "HS512") and key; for issuers and tests.
Result<std::string> SignToken(const UserClaims& claims, std::string_view alg, std::string_view key);

// Whether alg is one of the HMAC methods.
bool IsHMACMethod(std::string_view alg);

}  // namespace qx::security
