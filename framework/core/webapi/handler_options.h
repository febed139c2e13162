// Per-route options of UI routes, the option functions that set them, and the option
// registry keyed by method and path.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/util/mapstr.h"

namespace qx::webapi {

// A text naming an HTTP method.
using Method = std::string;
inline constexpr std::string_view kGET = "GET";
inline constexpr std::string_view kPUT = "PUT";
inline constexpr std::string_view kHEAD = "HEAD";
inline constexpr std::string_view kPOST = "POST";
inline constexpr std::string_view kDELETE = "DELETE";
inline constexpr std::string_view kOPTIONS = "OPTIONS";
inline constexpr std::string_view kPATCH = "PATCH";

// The text form of a method in log lines: the method itself for GET, PUT, HEAD, POST and
// DELETE, "N/A" for any other (OPTIONS and PATCH included).
std::string_view MethodString(std::string_view method);

// "category#resource/action"; its parts belong to the security package.
using PermissionKey = std::string;
using PermissionID = uint32_t;

struct HandlerOptions {
  int64_t Priority = 0;
  bool Override = false;
  bool RequireLogin = false;
  bool AllowOPTIONS = false;  // the route is stored under "OPTIONS" as well
  std::vector<PermissionKey> RequirePermission;
  bool OptionLogin = false;
  std::string Resource;
  std::string Action;
  std::string Name;
  bool LogRequest = false;
  util::MapStr Labels;  // free labels; the tool bridge reads some of them
  std::optional<std::map<std::string, bool, std::less<>>> Features;  // absent until one is set
  std::vector<std::string> Tags;

  // The feature's value; false when unset.
  bool Feature(std::string_view name) const;
};

// One setting applied to a fresh HandlerOptions.
using Option = std::function<void(HandlerOptions&)>;

// RequireLogin on.
Option RequireLogin();
// AllowOPTIONS on (the name keeps its double S).
Option AllowOPTIONSS();
// RequireLogin off.
Option AllowPublicAccess();
// RequireLogin on, OptionLogin off, and the keys appended in order.
Option RequirePermission(std::vector<PermissionKey> keys);
// The feature set to true.
Option Feature(std::string name);

// Options by route key: the method text directly followed by the path ("GET/a").
class OptionRegistry {
 public:
  static std::string GetKey(std::string_view method, std::string_view path);
  // Stores the options under the route's key, replacing what was there.
  void Register(std::string_view method, std::string_view path, const HandlerOptions& options);
  const HandlerOptions* Find(std::string_view key) const;
  const std::map<std::string, HandlerOptions, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, HandlerOptions, std::less<>> entries_;
};

}  // namespace qx::webapi
