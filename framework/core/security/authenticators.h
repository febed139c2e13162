// Request authenticators: turn a web request into the claims of its user.
//
// The list is kept in rising priority; a new entry goes before entries of the same priority.
// Built in: "session_token" (10), reading the token from the web session (webapi::GetSession
// unless SetSessionTokenReader replaced it), and "bearer_token" (20), reading "Authorization:
// Bearer <token>". Both verify an HMAC-signed token with GetSecret and require an expiry in the
// future and a complete user (provider, login, user id); every failure is returned.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/security/user.h"
#include "framework/core/webapi/server_types.h"
#include "platform/value/value.h"

namespace qx::security {

extern const Error kErrAuthorizationNotFound;    // "Authorization not found"
extern const Error kErrAuthorizationInvalid;     // "authorization header is invalid"
extern const Error kErrTokenExpireIn;            // "token is expire in"
extern const Error kErrInvalidClaims;            // "invalid claims"
extern const Error kErrInvalidSession;           // "invalid session"
extern const Error kErrAuthorizationTokenEmpty;  // "authorization token is empty"
extern const Error kErrTokenIsExpired;           // "token is expired"

using HTTPAuthFilterProvider =
    std::function<Result<UserClaims>(webapi::ResponseWriter&, webapi::Request&)>;

struct AuthFilterEntry {
  std::string name;
  int priority;
  HTTPAuthFilterProvider provider;
};

void RegisterHTTPAuthFilterProviderWithPriority(std::string_view name,
                                                HTTPAuthFilterProvider provider, int priority);
// The list as it stands, in rising priority.
std::vector<AuthFilterEntry> AuthFilterProviders();

// Reads one value of the request's web session: nothing when the session lacks it.
using SessionValueReader = std::function<std::optional<value::Value>(
    webapi::ResponseWriter&, webapi::Request&, std::string_view key)>;
// InitPackage sets webapi::GetSession; without a reader every session lookup finds nothing.
void SetSessionTokenReader(SessionValueReader reader);

// The key for a token: GetSecret for HMAC methods ("failed to get secret key: %v" on error),
// "unexpected signing method: %v" otherwise.
Result<std::string> SelectTokenKey(std::string_view alg);

Result<UserClaims> BearerTokenProvider(webapi::ResponseWriter& w, webapi::Request& r);
Result<UserClaims> SessionTokenProvider(webapi::ResponseWriter& w, webapi::Request& r);

// Package start-up, once per process (later calls do nothing): the built-in keys, the
// permission registry (generic#security:permission/read as id 1), the role registry, the route
// GET /security/permission/ (requiring that permission), the schema "principals-cache", the
// provider "session_token", the schema "external_permission" and the provider "bearer_token".
// Makes no secret: GetSecret makes or fetches it at its first use.
void InitPackage();

}  // namespace qx::security
