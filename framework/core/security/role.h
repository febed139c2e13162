// Roles: the permission keys each role grants, with a version per role that grows whenever the
// role's keys change, so that holders of older grants know to refresh.
//
//   RoleRegistry& roles = Roles();
//   roles.SetRolePermissions("admin", {kPermissionRead});
//   std::optional<std::set<PermissionKey>> keys = roles.GetRolePermissions("admin");
//
// Process-wide state of this package: the one registry Roles() gives, made empty at package
// start-up (no version is kept for any role until a role is set). Every operation takes the
// registry's reader/writer lock; it never suspends.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "framework/core/security/permission.h"

namespace qx::security {

class RoleRegistry {
 public:
  // Replaces the role's keys; its version grows by one (1 for a new role).
  void SetRolePermissions(std::string_view role, std::set<PermissionKey> keys);
  // The role's keys, or nothing for a role never set.
  std::optional<std::set<PermissionKey>> GetRolePermissions(std::string_view role) const;
  // The role's version; 0 for a role never set.
  uint32_t GetRoleVersion(std::string_view role) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::set<PermissionKey>, std::less<>> permissions_;
  // Made by the first SetRolePermissions.
  std::optional<std::map<std::string, uint32_t, std::less<>>> versions_;
};

RoleRegistry NewRoleRegistry();
// The process-wide registry.
RoleRegistry& Roles();

}  // namespace qx::security
