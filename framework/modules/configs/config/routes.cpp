#include "framework/modules/configs/config/routes.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/config/mask.h"
#include "framework/core/env/env.h"
#include "framework/core/global/registry.h"
#include "framework/core/security/permission.h"
#include "framework/core/webapi/routes.h"
#include "framework/core/webapi/toolkit.h"
#include "framework/modules/configs/common/config_file.h"
#include "framework/modules/configs/common/json_fields.h"
#include "framework/modules/configs/config/files.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/process/environ.h"
#include "platform/value/value.h"

namespace qx::configs::config {
namespace {

using webapi::Params;
using webapi::Request;
using webapi::ResponseWriter;

constexpr int kBadRequest = 400;
constexpr int kInternalError = 500;

// Answers `json` (a text already in JSON form) with status 200.
void WriteJSONText(ResponseWriter& w, std::string_view json) {
  webapi::WriteJSONHeader(w);
  webapi::WriteHeader(w, 200);
  // A client that went away loses its answer; nothing is left to do for it.
  IgnoreError(w.Write(json).error());
}

void Fail(ResponseWriter& w, const Error& err, int code) {
  // As above: the error body is the last thing this request does.
  IgnoreError(webapi::WriteError(w, err.Message(), code));
}

void Ack(ResponseWriter& w) { IgnoreError(webapi::WriteAckOKJSON(w)); }

void ListConfigs(ResponseWriter& w, Request&, const Params&) {
  Result<common::ConfigList> list = GetConfigs(/*with_contents=*/true, /*managed_only=*/false);
  if (!list) return Fail(w, list.error(), kInternalError);
  // The record's own text leaves out its empty members; read back, it goes out like every
  // other route answer, with its keys in ascending order.
  Result<value::Value> doc = json::Read(list->ToJSON(), json::ReadOptions{.exact_integers = true});
  if (!doc) return Fail(w, doc.error(), kInternalError);
  IgnoreError(webapi::WriteJSON(w, *doc, 200));
}

// Decodes the body's "configs" member through `read` (an ObjectReader getter) into `out`;
// on failure answers 400 and gives false.
template <class T>
bool DecodeConfigs(ResponseWriter& w, Request& r, std::string_view what,
                   void (common::detail::ObjectReader::*read)(std::string_view, T*), T* out) {
  value::Value doc;
  Error err = webapi::DecodeJSON(r, doc);
  if (!err) {
    common::detail::ObjectReader reader(doc, what);
    (reader.*read)("configs", out);
    err = reader.error();
  }
  if (err) Fail(w, err, kBadRequest);
  return !err;
}

void SaveConfigs(ResponseWriter& w, Request& r, const Params&) {
  common::ConfigUpdateRequest req;
  if (!DecodeConfigs(w, r, "config update request", &common::detail::ObjectReader::TextMap,
                     &req.configs)) {
    return;
  }
  for (const auto& [name, content] : req.configs) {
    if (Error err = SaveConfigStr(name, content)) return Fail(w, err, kInternalError);
  }
  Ack(w);
}

void DeleteConfigs(ResponseWriter& w, Request& r, const Params&) {
  common::ConfigDeleteRequest req;
  if (!DecodeConfigs(w, r, "config delete request", &common::detail::ObjectReader::TextList,
                     &req.configs)) {
    return;
  }
  for (const std::string& name : req.configs) {
    if (Error err = DeleteConfig(name)) return Fail(w, err, kInternalError);
  }
  Ack(w);
}

void ReloadConfig(ResponseWriter& w, Request&, const Params&) {
  log::Infof("refresh config");
  if (Error err = global::Env()->RefreshConfig()) return Fail(w, err, kInternalError);
  Ack(w);
}

void RuntimeConfig(ResponseWriter& w, Request&, const Params&) {
  Result<std::string> json = env::GetConfigAsJSON();
  if (!json) return Fail(w, json.error(), kInternalError);
  WriteJSONText(w, *json);
}

// Whether the variable's name says its value is a secret.
bool IsSecretName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ::qx::config::IsSecretKey(lower) || lower.find("key") != std::string::npos;
}

void Environments(ResponseWriter& w, Request&, const Params&) {
  value::List list;
  for (const std::string& entry : process::Environ()) {
    std::optional<process::EnvEntry> e = process::SplitEnvEntry(entry);
    if (e && IsSecretName(e->name)) {
      list.Append(
          value::Value(std::string(e->name) + "=" + std::string(::qx::config::kMaskedValue)));
    } else {
      list.Append(value::Value(entry));
    }
  }
  IgnoreError(webapi::WriteJSON(w, value::Value(std::move(list)), 200));
}

// Stores the handler in both tables, each requiring the permission for `action`.
void Register(std::string_view method, std::string_view path, std::string_view action,
              webapi::Handle handler) {
  webapi::PermissionKey key = security::GetOrInitPermission("generic", "system:config", action);
  webapi::HandleAPIMethod(method, path, handler, {webapi::RequirePermission({key})});
  webapi::HandleUIMethod(method, path, std::move(handler), {webapi::RequirePermission({key})});
}

}  // namespace

void InitPackage() {
  static std::once_flag once;
  std::call_once(once, [] {
    Register(webapi::kGET, "/config/", "read", ListConfigs);
    Register(webapi::kPUT, "/config/", "update", SaveConfigs);
    Register(webapi::kDELETE, "/config/", "delete", DeleteConfigs);
    Register(webapi::kPOST, "/config/_reload", "update", ReloadConfig);
    Register(webapi::kGET, "/config/runtime", "read", RuntimeConfig);
    Register(webapi::kGET, "/environments", "read", Environments);
  });
}

}  // namespace qx::configs::config
