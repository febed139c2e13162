// The stored records of this package, registered with the schema registry at package start-up:
// "principals-cache" (OrganizationPrincipalCache) and "external_permission"
// (ExternalPermission).
//
// JSON: the stored-object base's keys (orm.h), then each field under its key below; every key
// of these records and of their parts is left out when empty (a false flag, an empty text or
// list, an absent time, a part whose fields are all empty). FromValue reads the same form and
// fails on a time that is no RFC 3339 text or a key of the wrong kind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/core/orm/orm.h"
#include "framework/core/util/time.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

namespace qx::security {

inline constexpr std::string_view kPrincipalsCacheIndex = "principals-cache";
inline constexpr std::string_view kExternalPermissionIndex = "external_permission";

// Keys id, type, name, description, avatar.
struct OrganizationPrincipal {
  std::string ID, Type, Name, Description, Avatar;
  value::Value ToValue() const;
  static Result<OrganizationPrincipal> FromValue(const value::Value& v);
};

// The base, "principal", "version".
struct OrganizationPrincipalCache {
  orm::ORMObjectBase Base;
  OrganizationPrincipal Principal;
  std::string Version;
  value::Value ToValue() const;
  static Result<OrganizationPrincipalCache> FromValue(const value::Value& v);
};

// Keys principal_type, principal_id, primary_identity, display_name, role, inherited,
// inherited_from_id.
struct ExternalPermissionEntry {
  std::string PrincipalType, PrincipalID, PrimaryIdentity, DisplayName, Role;
  bool Inherited = false;
  std::string InheritedFromID;
  value::Value ToValue() const;
  static Result<ExternalPermissionEntry> FromValue(const value::Value& v);
};

// The base, batch_number, source, external_id, resource_id, resource_type, resource_path,
// permissions, explicit, parent_id, external_updated_at.
struct ExternalPermission {
  orm::ORMObjectBase Base;
  std::string BatchNumber, Source, ExternalID, ResourceID;
  std::string ResourceType;
  std::string ResourcePath;
  std::vector<ExternalPermissionEntry> Permissions;
  bool Explicit = false;
  std::string ParentID;
  std::optional<util::Time> ExternalUpdatedAt;
  value::Value ToValue() const;
  static Result<ExternalPermission> FromValue(const value::Value& v);
};

// Appends both schemas to the schema registry (InitPackage does, in its order).
void RegisterPrincipalsCacheSchema();
void RegisterExternalPermissionSchema();

}  // namespace qx::security
