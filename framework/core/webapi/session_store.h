// Where a session's values live.
//
// The cookie store keeps the values in the cookie itself; the file store keeps them in files
// (one per session, "session_<id>", 0600, in a 0700 directory, replaced whole by each save)
// with the session id in the cookie. Either way the cookie value is sealed as session_codec.h
// describes, and a saved value longer than 4096 bytes fails with "securecookie: the value is too
// long".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/core/webapi/server_types.h"
#include "framework/core/webapi/session_cookie.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::webapi {

struct Session {
  std::string name;
  std::string id;  // file store only
  value::Map values;
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // The request's session under the cookie name: a new one when it carries none,
  // kErrSessionNotValid when its cookie (or file) does not verify.
  virtual Result<Session> Get(Request& r, std::string_view name) = 0;
  virtual Session New(std::string_view name) = 0;
  // Adds the session's Set-Cookie line to w.
  virtual Error Save(ResponseWriter& w, const Session& s) = 0;
  SessionOptions options;
};

// The values kept in the cookie.
std::unique_ptr<SessionStore> NewCookieStore(std::string auth_secret, std::string encrypt_secret);
// The values kept in files under dir (made 0700 with its parents).
Result<std::unique_ptr<SessionStore>> NewFileStore(std::string dir, std::string auth_secret,
                                                   std::string encrypt_secret);

}  // namespace qx::webapi
