#include "framework/core/webapi/settings.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "framework/core/global/registry.h"
#include "framework/core/webapi/interceptor.h"
#include "framework/core/webapi/router.h"
#include "framework/core/webapi/routes.h"
#include "framework/core/webapi/toolkit.h"
#include "framework/core/webapi/websocket_hub.h"

namespace qx::webapi {
namespace {

// The process-wide application settings.
struct SettingsState {
  std::shared_mutex mu;
  SettingsMap entries;
};

SettingsState& Settings() {
  static SettingsState* state = new SettingsState();  // never destroyed
  return *state;
}

value::Value DeepCopy(const value::Value& v) {
  if (v.is_map()) return value::Value(v.AsMap().Clone());
  if (v.is_list()) return value::Value(v.AsList().Clone());
  return v;
}

void AppSettingsHandler(ResponseWriter& w, Request&, const Params&) {
  value::Map body;
  body.Put("auth_enabled", IsAuthEnable());
  util::MapStr settings = GetAppSettings();
  for (const value::MapEntry& e : settings.map()) body.Put(e.key, e.value);
  // A failed write means the client went away; there is nobody left to tell.
  IgnoreError(WriteJSON(w, value::Value(body), 200));
}

}  // namespace

void SetAppSetting(std::string_view key, value::Value v) {
  SettingsState& s = Settings();
  std::unique_lock lock(s.mu);
  s.entries.insert_or_assign(std::string(key), std::move(v));
}

void SetAppSettingFunc(std::string_view key, SettingFunc fn) {
  SettingsState& s = Settings();
  std::unique_lock lock(s.mu);
  s.entries.insert_or_assign(std::string(key), std::move(fn));
}

SettingsMap GetSettingsMap() {
  SettingsState& s = Settings();
  std::shared_lock lock(s.mu);
  SettingsMap copy;
  for (const auto& [key, v] : s.entries) {
    if (const value::Value* val = std::get_if<value::Value>(&v)) {
      copy.emplace(key, DeepCopy(*val));
    } else {
      copy.emplace(key, v);
    }
  }
  return copy;
}

util::MapStr GetAppSettings() {
  util::MapStr out;
  for (auto& [key, v] : GetSettingsMap()) {
    // Computed settings run outside the lock: they may read settings themselves.
    if (const SettingFunc* fn = std::get_if<SettingFunc>(&v)) {
      out.map().Put(key, DeepCopy((*fn)()));
    } else {
      out.map().Put(key, std::move(std::get<value::Value>(v)));
    }
  }
  return out;
}

bool IsAuthEnable() {
  env::EnvPtr e = global::Env();
  return e != nullptr && e->GetSystemConfig()->web.security.enabled;
}

void RegisterPackageRoutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)DefaultRouter();
    (void)Interceptors();
    (void)WebsocketHub();
    HandleUIMethod(kGET, kSettingsPath, AppSettingsHandler,
                   {AllowOPTIONSS(), AllowPublicAccess(), Feature("feature_cors")});
    HandleAPIMethod(kGET, kSettingsPath, AppSettingsHandler);
  });
}

}  // namespace qx::webapi
