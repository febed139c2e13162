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

#include "framework/core/param/parameters.h"
#include "framework/core/security/permission.h"
#include "framework/core/util/time.h"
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
  std::optional<util::Time> Timestamp;  // JSON "timestamp", RFC 3339
  std::string ClientIP;                 // JSON "client_ip"
};

// The logged-in user: a parameter bag of its own, the user's fields and assigned permissions.
//
// The bag (Params, never null but in a moved-from record) is a param::Parameters with its own
// lock, for whatever an authenticator or a handler wants to keep with the user; the user's fields
// carry no lock (one task owns a record while it changes it). A record is move-only, as its bag is;
// claims share it by reference.
//
// JSON (ToValue, FromValue): the bag's keys "Timestamp" and "data" (left out when empty), then
// "provider", "login", "roles", "userid" and "last_login" (left out when empty); the assigned
// permissions have no keys of their own.
struct UserSessionInfo {
  std::unique_ptr<param::Parameters> Params = std::make_unique<param::Parameters>();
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

  // The checks on the assigned permissions above, for this user.
  bool ValidateFor(PermissionID id) const { return security::ValidateFor(Permissions, id); }
  bool Validate(std::span<const PermissionID> ids) const {
    return security::Validate(Permissions, ids);
  }
  std::vector<PermissionKey> GetPermissionKeys() const {
    return security::GetPermissionKeys(Permissions);
  }
  bool NeedRefresh() const { return security::NeedRefresh(Permissions); }
  void Dump() const { security::Dump(Permissions); }

  value::Value ToValue() const;
  // An error names a claim of the wrong kind or a time that is no RFC 3339 text.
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
