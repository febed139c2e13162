#include "framework/core/webapi/session.h"

#include <filesystem>
#include <mutex>

#include "framework/core/global/registry.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/xid.h"
#include "framework/lib/http/args.h"
#include "framework/lib/http/cookie.h"
#include "platform/log/log.h"

namespace qx::webapi {

config::CookieConfig NormalizeCookieSettings(config::CookieConfig c) {
  if (c.max_age < 0) c.max_age = 86400;
  if (c.path.empty()) c.path = "/";
  if (c.store.empty()) c.store = "cookie";
  return c;
}

SessionManager::SessionManager(std::string_view node_id, config::CookieConfig settings)
    : node_id_(node_id), settings_(std::move(settings)) {
  if (node_id.empty()) throw Panic("missing node ID");
  name_ = std::string(kSessionPrefix) + std::string(node_id);
}

void SessionManager::CleanupForeignSessionCookies(ResponseWriter& w, Request& r) {
  std::string_view header = r.header.Get("Cookie");
  if (header.size() < kForeignCookieCleanupBytes) return;
  http::KVList list;
  http::ParseRequestCookies(list, header);
  for (const http::ArgsKV& kv : list) {
    if (kv.key.starts_with(kSessionPrefix) && kv.key != name_) {
      w.Header().Add("Set-Cookie", SetCookieLine(kv.key, "", SessionOptions{}, true));
    }
  }
}

Result<SessionStore*> SessionManager::GetStore() {
  std::lock_guard lock(mu_);
  if (store_ != nullptr) return store_.get();
  config::CookieConfig c = NormalizeCookieSettings(settings_);
  std::string bucket = "cookiestore_" + node_id_;
  c.auth_secret = SessionSecret(c.auth_secret, bucket, "AuthSecret");
  c.encrypt_secret = SessionSecret(c.encrypt_secret, bucket, "EncryptSecret");
  if (c.store == "cookie") {
    store_ = NewCookieStore(c.auth_secret, c.encrypt_secret);
  } else {
    std::string dir = c.store_path;
    if (dir.empty()) {
      dir = util::JoinPath(
          {std::filesystem::temp_directory_path().string(), "session" + util::GetUUID()});
      log::Tracef("session store path is empty, using temp dir: %s", dir);
    }
    Result<std::unique_ptr<SessionStore>> fs = NewFileStore(dir, c.auth_secret, c.encrypt_secret);
    if (!fs.has_value()) return fs.error();
    store_ = std::move(*fs);
  }
  store_->options = SessionOptions{.path = c.path,
                                   .max_age = c.max_age,
                                   .domain = c.domain,
                                   .secure = c.secure,
                                   .http_only = true};
  return store_.get();
}

std::optional<value::Value> SessionManager::GetSession(ResponseWriter& w, Request& r,
                                                       std::string_view key) {
  CleanupForeignSessionCookies(w, r);
  Result<SessionStore*> store = GetStore();
  if (!store.has_value()) {
    log::Errorf("Session error: %v", store.error());
    return std::nullopt;
  }
  Result<Session> s = (*store)->Get(r, name_);
  if (!s.has_value()) {
    env::EnvPtr e = global::Env();
    if (e != nullptr && e->IsDebug) log::Errorf("Session error: %v", s.error());
    if (util::ContainStr(s.error().Message(), "the value is not valid")) {
      log::Warnf("Session corrupted, creating new session: %v", s.error());
      if (RequestCookie(r, name_)) {
        w.Header().Add("Set-Cookie", SetCookieLine(name_, "", SessionOptions{}, true));
      }
      Session fresh = (*store)->New(name_);
      if (Error err = (*store)->Save(w, fresh)) log::Warnf("Failed to save new session: %v", err);
    }
    return std::nullopt;
  }
  const value::Value* v = s->values.Find(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<value::Value> GetSession(ResponseWriter& w, Request& r, std::string_view key) {
  static std::once_flag once;
  static SessionManager* manager = nullptr;
  std::call_once(once, [] {
    std::shared_ptr<const config::SystemConfig> sys = global::Env()->GetSystemConfig();
    manager = new SessionManager(sys->node.id, sys->web.cookie);  // kept for the process
  });
  return manager->GetSession(w, r, key);
}

}  // namespace qx::webapi
