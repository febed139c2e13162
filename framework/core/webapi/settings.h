// Application settings shown by the settings route, the authentication switch, and the
// registration of this package's own routes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "framework/core/util/mapstr.h"
#include "platform/value/value.h"

namespace qx::webapi {

inline constexpr std::string_view kSettingsPath = "/setting/application";

// A setting whose value is computed each time the settings are read.
using SettingFunc = std::function<value::Value()>;
// A stored setting: a value, or the function that computes it.
using SettingValue = std::variant<value::Value, SettingFunc>;
using SettingsMap = std::map<std::string, SettingValue, std::less<>>;

// Sets one application setting (process-wide, under a reader/writer lock).
void SetAppSetting(std::string_view key, value::Value v);
void SetAppSettingFunc(std::string_view key, SettingFunc fn);

// A copy of the stored settings taken under the read lock: nested maps and lists are copies,
// computed settings stay functions (not run).
SettingsMap GetSettingsMap();
// Every setting, computed ones evaluated now (outside the lock); nested maps are copies.
util::MapStr GetAppSettings();

// The `enabled` switch of web.security in the system configuration.
bool IsAuthEnable();

// Makes the package's process-wide tables (router, interceptors, websocket hub) and
// registers GET /setting/application as a UI route (AllowOPTIONSS, AllowPublicAccess,
// Feature("feature_cors")) and as an API route; its body is {"auth_enabled": IsAuthEnable()}
// with every setting put over it. Runs once per process; later calls do nothing.
void RegisterPackageRoutes();

}  // namespace qx::webapi
