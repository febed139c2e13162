#include "framework/core/webapi/session_cookie_store.h"

#include <optional>

#include "framework/core/errors/errors.h"
#include "platform/json/json.h"

namespace qx::webapi {

CookieStore::CookieStore(std::string auth_secret, std::string encrypt_secret)
    : codec_(std::move(auth_secret), std::move(encrypt_secret)) {}

Result<Session> CookieStore::Get(Request& r, std::string_view name) {
  std::optional<std::string> cookie = RequestCookie(r, name);
  if (!cookie) return New(name);
  Result<std::string> plain = codec_.Decode(name, *cookie, options.max_age);
  if (!plain.has_value()) return plain.error();
  return Load(name, *plain);
}

Session CookieStore::New(std::string_view name) { return Session{std::string(name), {}, {}}; }

Error CookieStore::Save(ResponseWriter& w, const Session& s) {
  Result<std::string> text = Payload(s);
  if (!text.has_value()) return text.error();
  Result<std::string> value = codec_.Encode(s.name, *text);
  if (!value.has_value()) return value.error();
  if (value->size() > 4096) return errors::New("securecookie: the value is too long");
  w.Header().Add("Set-Cookie", SetCookieLine(s.name, *value, options, false));
  return Error();
}

Result<std::string> CookieStore::Payload(const Session& s) { return json::Write(s.values); }

Result<Session> CookieStore::Load(std::string_view name, std::string_view plain) {
  Result<value::Value> v = json::Read(plain);
  if (!v.has_value() || !v->is_map()) return kErrSessionNotValid;
  return Session{std::string(name), {}, v->AsMap()};
}

std::unique_ptr<SessionStore> NewCookieStore(std::string auth_secret, std::string encrypt_secret) {
  return std::make_unique<CookieStore>(std::move(auth_secret), std::move(encrypt_secret));
}

}  // namespace qx::webapi
