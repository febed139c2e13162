#include "framework/core/security/role.h"

#include <mutex>

namespace qx::security {

void RoleRegistry::SetRolePermissions(std::string_view role, std::set<PermissionKey> keys) {
  std::unique_lock lock(mu_);
  auto it = permissions_.find(role);
  if (it == permissions_.end())
    it = permissions_.emplace(std::string(role), std::set<PermissionKey>()).first;
  it->second = std::move(keys);
  if (!versions_) versions_.emplace();
  auto v = versions_->find(role);
  if (v == versions_->end()) v = versions_->emplace(std::string(role), 0).first;
  ++v->second;
}

std::optional<std::set<PermissionKey>> RoleRegistry::GetRolePermissions(
    std::string_view role) const {
  std::shared_lock lock(mu_);
  auto it = permissions_.find(role);
  if (it == permissions_.end()) return std::nullopt;
  return it->second;
}

uint32_t RoleRegistry::GetRoleVersion(std::string_view role) const {
  std::shared_lock lock(mu_);
  if (!versions_) return 0;
  auto it = versions_->find(role);
  return it == versions_->end() ? 0 : it->second;
}

RoleRegistry NewRoleRegistry() { return RoleRegistry(); }

RoleRegistry& Roles() {
  static RoleRegistry* registry = new RoleRegistry();  // never destroyed
  return *registry;
}

}  // namespace qx::security
