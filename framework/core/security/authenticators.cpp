#include "framework/core/security/authenticators.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "framework/core/errors/errors.h"
#include "framework/core/security/permission.h"
#include "framework/core/security/role.h"
#include "framework/core/security/schemas.h"
#include "framework/core/security/secret.h"
#include "framework/core/security/token.h"
#include "framework/core/webapi/routes.h"
#include "framework/core/webapi/session.h"
#include "framework/core/webapi/toolkit.h"
#include "platform/format/format.h"
#include "platform/runtime/time.h"

namespace qx::security {
namespace {

// The process-wide authenticator list and session reader.
struct AuthState {
  std::shared_mutex mu;
  std::vector<AuthFilterEntry> entries;
  SessionValueReader session_reader;
};

AuthState& GlobalAuthState() {
  static AuthState* s = new AuthState();  // never destroyed
  return *s;
}

// Verifies the token and the claims every provider requires; expired names the provider's
// error for a missing or passed expiry.
Result<UserClaims> VerifyToken(std::string_view token, const Error& expired) {
  Result<UserClaims> claims = ParseToken(token, SelectTokenKey);
  if (!claims.has_value()) return claims.error();
  if (Error err = claims->Session->Check()) return err;
  const std::optional<int64_t>& exp = claims->Registered->ExpiresAt;
  if (!exp || *exp <= runtime::WallNowUnixSeconds()) return expired;
  return claims;
}

void ListPermission(webapi::ResponseWriter& w, webapi::Request&, const webapi::Params&) {
  value::List items;
  for (const PermissionItem& item : GetPermissionItems()) items.Append(item.ToValue());
  IgnoreError(webapi::WriteJSON(w, items, 200));  // the client went away
}

}  // namespace

const Error kErrAuthorizationNotFound = NewError("Authorization not found");
const Error kErrAuthorizationInvalid = NewError("authorization header is invalid");
const Error kErrTokenExpireIn = NewError("token is expire in");
const Error kErrInvalidClaims = NewError("invalid claims");
const Error kErrInvalidSession = NewError("invalid session");
const Error kErrAuthorizationTokenEmpty = NewError("authorization token is empty");
const Error kErrTokenIsExpired = NewError("token is expired");

void RegisterHTTPAuthFilterProviderWithPriority(std::string_view name,
                                                HTTPAuthFilterProvider provider, int priority) {
  AuthState& s = GlobalAuthState();
  std::unique_lock lock(s.mu);
  auto at = std::lower_bound(s.entries.begin(), s.entries.end(), priority,
                             [](const AuthFilterEntry& e, int p) { return e.priority < p; });
  s.entries.insert(at, AuthFilterEntry{std::string(name), priority, std::move(provider)});
}

std::vector<AuthFilterEntry> AuthFilterProviders() {
  AuthState& s = GlobalAuthState();
  std::shared_lock lock(s.mu);
  return s.entries;
}

void SetSessionTokenReader(SessionValueReader reader) {
  AuthState& s = GlobalAuthState();
  std::unique_lock lock(s.mu);
  s.session_reader = std::move(reader);
}

Result<std::string> SelectTokenKey(std::string_view alg) {
  if (!IsHMACMethod(alg)) return errors::Errorf("unexpected signing method: %v", alg);
  Result<std::string> secret = GetSecret();
  if (!secret.has_value()) {
    return NewError(format::Sprintf("failed to get secret key: %v", secret.error().Message()),
                    secret.error());
  }
  return secret;
}

Result<UserClaims> BearerTokenProvider(webapi::ResponseWriter&, webapi::Request& r) {
  std::string_view header = r.header.Get("Authorization");
  if (header.empty()) return kErrAuthorizationNotFound;
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    size_t start = i;
    while (i < header.size() && header[i] != ' ' && header[i] != '\t') ++i;
    if (i > start) parts.push_back(header.substr(start, i - start));
  }
  if (parts.size() != 2 || parts[0] != "Bearer") return kErrAuthorizationInvalid;
  return VerifyToken(parts[1], kErrTokenExpireIn);
}

Result<UserClaims> SessionTokenProvider(webapi::ResponseWriter& w, webapi::Request& r) {
  SessionValueReader reader;
  {
    AuthState& s = GlobalAuthState();
    std::shared_lock lock(s.mu);
    reader = s.session_reader;
  }
  std::optional<value::Value> token;
  if (reader) token = reader(w, r, "user_session_access_token");
  if (!token || token->is_null()) return kErrInvalidSession;
  if (!token->is_string()) return kErrAuthorizationTokenEmpty;
  return VerifyToken(token->AsString(), kErrTokenIsExpired);
}

void InitPackage() {
  static std::once_flag once;
  std::call_once(once, [] {
    BuiltinPermissionKeys();
    Permissions();
    Roles();
    webapi::HandleUIMethod(webapi::kGET, kPermissionListPath, ListPermission,
                           {webapi::RequirePermission({kPermissionRead})});
    RegisterPrincipalsCacheSchema();
    SetSessionTokenReader(webapi::GetSession);
    RegisterHTTPAuthFilterProviderWithPriority("session_token", SessionTokenProvider, 10);
    RegisterExternalPermissionSchema();
    RegisterHTTPAuthFilterProviderWithPriority("bearer_token", BearerTokenProvider, 20);
  });
}

}  // namespace qx::security
