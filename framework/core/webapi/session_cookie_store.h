// The cookie store (session_store.h), open for the file store to build on: a store seals its
// Payload of a session into the cookie and reads a session back from the opened text with
// Load. Here the payload is the JSON of the values.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/webapi/session_codec.h"
#include "framework/core/webapi/session_store.h"

namespace qx::webapi {

class CookieStore : public SessionStore {
 public:
  CookieStore(std::string auth_secret, std::string encrypt_secret);

  Result<Session> Get(Request& r, std::string_view name) override;
  Session New(std::string_view name) override;
  Error Save(ResponseWriter& w, const Session& s) override;

 protected:
  // The text sealed into the cookie.
  virtual Result<std::string> Payload(const Session& s);
  // The session the opened text describes; kErrSessionNotValid when it describes none.
  virtual Result<Session> Load(std::string_view name, std::string_view plain);

 private:
  SessionCodec codec_;
};

}  // namespace qx::webapi
