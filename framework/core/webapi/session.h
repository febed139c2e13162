// Web sessions of a node's web server.
//
// The session cookie is "ZELVOR-SESSION-" and the node id, so nodes served under one domain
// keep separate sessions; a request whose Cookie header reaches 6144 bytes gets every other
// node's session cookie expired.
//
// Stores: the cookie store keeps the values in the cookie itself, the file store in files (one
// per session, 0600, in a 0700 directory) with the session id in the cookie. Either way the
// cookie value is base64url of "<unix time>|<ciphertext>|<mac>": the JSON of the values (or the
// id) sealed with AES-256-GCM under SHA-256 of the encryption secret, then HMAC-SHA-256 under
// the authentication secret over the name, time and ciphertext. A cookie that fails any check,
// or is older than the maximum age, reads "the value is not valid".
//
// Secrets come from web.cookie; an empty one is read from the node's key-value bucket
// ("cookiestore_" and the node id, keys "AuthSecret" and "EncryptSecret") or made (32 of
// a-z0-9) and stored there, sealed with the keystore entry kSessionSealKeyName
// (stored_secret.h); a plain value an older process stored is still read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/config/system_config.h"
#include "framework/core/webapi/server_types.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/runtime/mutex.h"
#include "platform/value/value.h"

namespace qx::webapi {

inline constexpr std::string_view kSessionPrefix = "ZELVOR-SESSION-";
inline constexpr size_t kForeignCookieCleanupBytes = 6144;
inline constexpr std::string_view kSessionSealKeyName = "webapi.session_secret_seal_key";

// "securecookie: the value is not valid"
extern const Error kErrSessionNotValid;

struct Session {
  std::string name;
  std::string id;  // file store only
  value::Map values;
};

struct SessionOptions {
  std::string path = "/";
  int64_t max_age = 86400;
  std::string domain;
  bool secure = false;
  bool http_only = true;
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual Result<Session> Get(Request& r, std::string_view name) = 0;
  virtual Session New(std::string_view name) = 0;
  virtual Error Save(ResponseWriter& w, const Session& s) = 0;
  SessionOptions options;
};

// The values kept in the cookie.
std::unique_ptr<SessionStore> NewCookieStore(std::string auth_secret, std::string encrypt_secret);
// The values kept in files under dir (made 0700 with its parents).
Result<std::unique_ptr<SessionStore>> NewFileStore(std::string dir, std::string auth_secret,
                                                   std::string encrypt_secret);

// The cookie settings the store works on: a negative max_age becomes 86400, an empty path "/",
// an empty store "cookie". Secrets are left as they are.
config::CookieConfig NormalizeCookieSettings(config::CookieConfig c);

// One node's sessions: its cookie name and its store, made on first use.
class SessionManager {
 public:
  // An empty node id raises "missing node ID".
  SessionManager(std::string_view node_id, config::CookieConfig settings);

  const std::string& Name() const { return name_; }
  // Expires every other node's session cookie when the Cookie header is long.
  void CleanupForeignSessionCookies(ResponseWriter& w, Request& r);
  // The store; secrets fetched or made as described above.
  Result<SessionStore*> GetStore();
  // The session's value under key; a corrupted session is expired and replaced, and every
  // session error answers "not found".
  std::optional<value::Value> GetSession(ResponseWriter& w, Request& r, std::string_view key);

 private:
  std::string node_id_;
  std::string name_;
  config::CookieConfig settings_;
  runtime::Mutex mu_;  // held across key-value and keystore calls, which may park a task
  std::unique_ptr<SessionStore> store_;
};

// The process's manager for the node of the current Env (made once), and its lookup.
std::optional<value::Value> GetSession(ResponseWriter& w, Request& r, std::string_view key);

}  // namespace qx::webapi
