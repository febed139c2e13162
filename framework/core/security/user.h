// A user's assigned permissions (Roaring bitmaps of permission ids), the logged-in user, and
// the claims of a signed token.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/security/permission.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/value/value.h"

struct roaring_bitmap_s;

namespace qx::security {

// "invalid user", HTTP status 400.
extern const Error kErrInvalidUser;

// A compressed set of permission ids.
class PermissionBitmap {
 public:
  PermissionBitmap();
  explicit PermissionBitmap(std::span<const PermissionID> ids);
  PermissionBitmap(const PermissionBitmap& o);
  PermissionBitmap& operator=(const PermissionBitmap& o);
  ~PermissionBitmap();
  // From the portable Roaring serialization; an error for bytes that are not one.
  static Result<PermissionBitmap> Deserialize(std::string_view bytes);
  std::string Serialize() const;

  bool Contains(PermissionID id) const;
  std::vector<PermissionID> ToVector() const;  // ascending
  std::string ToString() const;                // "{1,2,3}"

 private:
  roaring_bitmap_s* bm_;
};

struct UserAssignedPermission {
  uint32_t PermissionVersion = 0;
  std::optional<PermissionBitmap> AllowedPermissions;
  std::optional<PermissionBitmap> DeniedPermissions;
};

// Checks on optional assigned permissions (absent: no permission at all).
// Denied wins over allowed; an id in neither is refused.
bool ValidateFor(const std::optional<UserAssignedPermission>& p, PermissionID id);
// Every id passes (true for none).
bool Validate(const std::optional<UserAssignedPermission>& p, std::span<const PermissionID> ids);
// The keys of the allowed ids in ascending id order. An id that is not registered is skipped
// with a warning instead of raising on the request path.
std::vector<PermissionKey> GetPermissionKeys(const std::optional<UserAssignedPermission>& p);
bool NeedRefresh(const std::optional<UserAssignedPermission>& p);
// Logs "allow:" and "deny:" lines at trace level for the bitmaps that exist.
void Dump(const std::optional<UserAssignedPermission>& p);

struct LastLogin {
  std::optional<int64_t> Timestamp;  // Unix seconds; JSON "timestamp" (RFC 3339 text)
  std::string ClientIP;
};

struct UserSessionInfo {
  std::string Provider;
  std::string Login;
  std::vector<std::string> Roles;
  std::string UserID;
  std::optional<UserAssignedPermission> Permissions;
  LastLogin Last;

  void SetUserID(std::string_view id) { UserID.assign(id); }
  // The user id; kErrInvalidUser when empty.
  Result<std::string> GetUserID() const;
  // The user id; raises kErrInvalidUser when empty.
  std::string MustGetUserID() const;
  // Provider, login and user id all set; else kErrInvalidUser.
  Error Check() const;
  // Check(), raising its error.
  bool IsValid() const;
  std::string GetKey() const;    // "provider-login-userid"
  std::string ToString() const;  // "user_id: %v, provider: %v, login: %v"
  value::Value ToValue() const;  // provider, login, roles, userid, last_login when set
  static Result<UserSessionInfo> FromValue(const value::Value& v);
};

// The registered claims of a signed token.
struct RegisteredClaims {
  std::string Issuer, Subject, ID;
  std::vector<std::string> Audience;
  std::optional<int64_t> ExpiresAt, NotBefore, IssuedAt;  // Unix seconds
};

struct UserClaims {
  std::shared_ptr<RegisteredClaims> Registered;
  std::shared_ptr<UserSessionInfo> Session;
};

UserClaims NewUserClaims();

}  // namespace qx::security
