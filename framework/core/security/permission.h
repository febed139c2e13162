// Permission keys ("category#resource/action"), their process-wide numbering, and the
// permission-list route.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/webapi/handler_options.h"
#include "platform/value/value.h"

namespace qx::security {

using webapi::PermissionID;
using webapi::PermissionKey;

inline constexpr std::string_view kPermissionListPath = "/security/permission/";

// "category#resource/action".
PermissionKey GetSimplePermission(std::string_view category, std::string_view resource,
                                  std::string_view action);

// The 30 built-in keys of category "generic", in their fixed order (formed, not registered).
const std::vector<PermissionKey>& BuiltinPermissionKeys();

// generic#security:permission/read, registered first (id 1).
extern const PermissionKey kPermissionRead;

class PermissionRegistry {
 public:
  // The key's id, registering it with the next id (from 1) when new.
  PermissionID GetOrInitPermissionIDByKey(std::string_view key);
  // The key of a registered id; raises "invalid permission, id: <id> not registered".
  PermissionKey MustGetPermissionKeyByID(PermissionID id) const;
  // The key of a registered id, or empty.
  PermissionKey FindKey(PermissionID id) const;
  std::vector<PermissionKey> Keys() const;

 private:
  mutable std::shared_mutex mu_;
  PermissionID next_ = 1;
  std::map<std::string, PermissionID, std::less<>> ids_;
  std::map<PermissionID, std::string> keys_;
};

// The process-wide registry; made with kPermissionRead as id 1.
PermissionRegistry& Permissions();

// Forms the key, registers it when new, and gives it.
PermissionKey GetOrInitPermission(std::string_view category, std::string_view resource,
                                  std::string_view action);
PermissionKey MustGetPermissionKey(PermissionID id);

struct PermissionItem {
  std::string ID;
  std::string Description;
  std::string Category;
  std::string Resource;
  std::string Action;
  std::string Order;

  // The item from a key: category before the first "#", resource up to the next "/", action
  // after it (each empty when its separator is missing).
  static PermissionItem FromKey(std::string_view key);
  // JSON keys id, category, resource, action; description and order only when set.
  value::Value ToValue() const;
};

// Every registered key as an item, by key in ascending byte order.
std::vector<PermissionItem> GetPermissionItems();

// The process-wide permission version (0 here), and whether a user's version is below it.
uint32_t GetPermissionVersion();
bool NeedRefreshPermission(uint32_t version);

}  // namespace qx::security
