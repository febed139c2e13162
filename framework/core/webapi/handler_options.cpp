#include "framework/core/webapi/handler_options.h"

namespace qx::webapi {

std::string_view MethodString(std::string_view method) {
  if (method == kGET || method == kPUT || method == kHEAD || method == kPOST || method == kDELETE) {
    return method;
  }
  return "N/A";
}

bool HandlerOptions::Feature(std::string_view name) const {
  if (!Features) return false;
  auto it = Features->find(name);
  return it != Features->end() && it->second;
}

Option RequireLogin() {
  return [](HandlerOptions& o) { o.RequireLogin = true; };
}

Option AllowOPTIONSS() {
  return [](HandlerOptions& o) { o.AllowOPTIONS = true; };
}

Option AllowPublicAccess() {
  return [](HandlerOptions& o) { o.RequireLogin = false; };
}

Option RequirePermission(std::vector<PermissionKey> keys) {
  return [keys = std::move(keys)](HandlerOptions& o) {
    o.RequireLogin = true;
    o.OptionLogin = false;
    o.RequirePermission.insert(o.RequirePermission.end(), keys.begin(), keys.end());
  };
}

Option Feature(std::string name) {
  return [name = std::move(name)](HandlerOptions& o) {
    if (!o.Features) o.Features.emplace();
    (*o.Features)[name] = true;
  };
}

std::string OptionRegistry::GetKey(std::string_view method, std::string_view path) {
  std::string key(method);
  key.append(path);
  return key;
}

void OptionRegistry::Register(std::string_view method, std::string_view path,
                              const HandlerOptions& options) {
  entries_.insert_or_assign(GetKey(method, path), options);
}

const HandlerOptions* OptionRegistry::Find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace qx::webapi
