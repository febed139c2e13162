#include "framework/core/security/permission.h"

#include <mutex>

#include "framework/core/errors/errors.h"
#include "platform/base/error.h"

namespace qx::security {

const PermissionKey kPermissionRead = "generic#security:permission/read";

PermissionKey GetSimplePermission(std::string_view category, std::string_view resource,
                                  std::string_view action) {
  std::string key(category);
  key.push_back('#');
  key.append(resource);
  key.push_back('/');
  key.append(action);
  return key;
}

const std::vector<PermissionKey>& BuiltinPermissionKeys() {
  static const std::vector<PermissionKey>* keys = [] {
    const std::pair<const char*, std::vector<const char*>> table[] = {
        {"system:stats", {"read"}},
        {"system:queue", {"read", "update", "delete"}},
        {"system:sqlite-backup", {"read", "update"}},
        {"system:config", {"read", "update", "delete"}},
        {"system:keystore", {"read", "update", "delete"}},
        {"system:pipeline", {"read", "create", "update", "delete"}},
        {"system:task", {"read", "update", "delete"}},
        {"system:files", {"read", "delete"}},
        {"system:cluster", {"read"}},
        {"system:setting", {"read"}},
        {"system:log", {"read"}},
        {"system:debug", {"read"}},
        {"palomyrest:cluster", {"read", "create", "update", "delete", "search"}},
    };
    auto* out = new std::vector<PermissionKey>();
    for (const auto& [resource, actions] : table) {
      for (const char* action : actions) {
        out->push_back(GetSimplePermission("generic", resource, action));
      }
    }
    return out;
  }();
  return *keys;
}

PermissionID PermissionRegistry::GetOrInitPermissionIDByKey(std::string_view key) {
  std::unique_lock lock(mu_);
  if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  PermissionID id = next_++;
  ids_.emplace(std::string(key), id);
  keys_.emplace(id, std::string(key));
  return id;
}

PermissionKey PermissionRegistry::FindKey(PermissionID id) const {
  std::shared_lock lock(mu_);
  auto it = keys_.find(id);
  return it == keys_.end() ? PermissionKey() : it->second;
}

PermissionKey PermissionRegistry::MustGetPermissionKeyByID(PermissionID id) const {
  PermissionKey key = FindKey(id);
  if (key.empty()) {
    qx::Error err = errors::Errorf("invalid permission, id: %v not registered", id);
    throw Panic(err);
  }
  return key;
}

std::vector<PermissionKey> PermissionRegistry::Keys() const {
  std::shared_lock lock(mu_);
  std::vector<PermissionKey> out;
  for (const auto& [key, id] : ids_) out.push_back(key);
  return out;
}

PermissionRegistry& Permissions() {
  static PermissionRegistry* registry = [] {
    auto* r = new PermissionRegistry();  // never destroyed
    r->GetOrInitPermissionIDByKey(kPermissionRead);
    return r;
  }();
  return *registry;
}

PermissionKey GetOrInitPermission(std::string_view category, std::string_view resource,
                                  std::string_view action) {
  PermissionKey key = GetSimplePermission(category, resource, action);
  Permissions().GetOrInitPermissionIDByKey(key);
  return key;
}

PermissionKey MustGetPermissionKey(PermissionID id) {
  return Permissions().MustGetPermissionKeyByID(id);
}

PermissionItem PermissionItem::FromKey(std::string_view key) {
  PermissionItem item;
  item.ID.assign(key);
  std::string_view rest = key;
  if (size_t hash = key.find('#'); hash != std::string_view::npos) {
    item.Category.assign(key.substr(0, hash));
    rest = key.substr(hash + 1);
  }
  size_t slash = rest.find('/');
  item.Resource.assign(rest.substr(0, slash));
  if (slash != std::string_view::npos) item.Action.assign(rest.substr(slash + 1));
  return item;
}

value::Value PermissionItem::ToValue() const {
  value::Map m{{"id", ID}, {"category", Category}, {"resource", Resource}, {"action", Action}};
  if (!Description.empty()) m.Put("description", Description);
  if (!Order.empty()) m.Put("order", Order);
  return m;
}

std::vector<PermissionItem> GetPermissionItems() {
  std::vector<PermissionItem> out;
  for (const PermissionKey& key : Permissions().Keys()) out.push_back(PermissionItem::FromKey(key));
  return out;
}

uint32_t GetPermissionVersion() { return 0; }

bool NeedRefreshPermission(uint32_t version) { return version < GetPermissionVersion(); }

}  // namespace qx::security
