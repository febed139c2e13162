// Web sessions of a node's web server.
//
// The session cookie is "ZELVOR-SESSION-" and the node id, so nodes served under one domain
// keep separate sessions; a request whose Cookie header reaches 6144 bytes gets every other
// node's session cookie expired.
//
// The jobs live beside this file: the stores (session_store.h), the sealing of cookie values
// (session_codec.h), the cookie lines (session_cookie.h) and the store's secrets
// (session_secret.h). A cookie that fails any check, or is older than the maximum age, reads
// "the value is not valid".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/config/system_config.h"
#include "framework/core/webapi/server_types.h"
#include "framework/core/webapi/session_codec.h"
#include "framework/core/webapi/session_cookie.h"
#include "framework/core/webapi/session_secret.h"
#include "framework/core/webapi/session_store.h"
#include "platform/base/result.h"
#include "platform/runtime/mutex.h"

namespace qx::webapi {

inline constexpr std::string_view kSessionPrefix = "ZELVOR-SESSION-";
inline constexpr size_t kForeignCookieCleanupBytes = 6144;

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
  // The store; its secrets fetched or made as session_secret.h says.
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
