// Application settings shown by the settings route, the authentication switch, and the
// registration of this package's own routes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/core/util/mapstr.h"
#include "platform/value/value.h"

namespace qx::webapi {

inline constexpr std::string_view kSettingsPath = "/setting/application";

// A setting whose value is computed each time the settings are read.
using SettingFunc = std::function<value::Value()>;

// Sets one application setting (process-wide, under a reader/writer lock).
void SetAppSetting(std::string_view key, value::Value v);
void SetAppSettingFunc(std::string_view key, SettingFunc fn);

// Every setting, computed ones evaluated now; nested maps are copies.
util::MapStr GetAppSettings();

// The `enabled` switch of web.security in the system configuration.
bool IsAuthEnable();

// Registers GET /setting/application as a UI route (AllowOPTIONSS, AllowPublicAccess,
// Feature("feature_cors")) and as an API route; its body is {"auth_enabled": IsAuthEnable()}
// with every setting put over it. Runs once per process; later calls do nothing.
void RegisterPackageRoutes();

}  // namespace qx::webapi
