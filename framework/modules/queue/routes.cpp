// Registration of the queue routes.
#include "framework/core/webapi/routes.h"

#include <mutex>

#include "framework/core/security/permission.h"
#include "framework/modules/queue/api.h"

namespace qx::queue {

namespace {

constexpr std::string_view kCategory = "generic";
constexpr std::string_view kResource = "system:queue";

using Action = void (API::*)(webapi::ResponseWriter&, webapi::Request&, const webapi::Params&);

struct Route {
  std::string_view method;
  std::string_view path;
  Action action;
  const webapi::PermissionKey& (*permission)();
};

}  // namespace

const webapi::PermissionKey& QueueReadPermission() {
  static const webapi::PermissionKey key =
      security::GetSimplePermission(kCategory, kResource, "read");
  return key;
}

const webapi::PermissionKey& QueueUpdatePermission() {
  static const webapi::PermissionKey key =
      security::GetSimplePermission(kCategory, kResource, "update");
  return key;
}

const webapi::PermissionKey& QueueDeletePermission() {
  static const webapi::PermissionKey key =
      security::GetSimplePermission(kCategory, kResource, "delete");
  return key;
}

void InitAPI() {
  static std::once_flag once;
  std::call_once(once, [] {
    static API* api = new API();  // serves every route for the life of the process
    const Route routes[] = {
        {webapi::kGET, "/queue/stats", &API::QueueStatsAction, QueueReadPermission},
        {webapi::kGET, "/queue/:id/stats", &API::SingleQueueStatsAction, QueueReadPermission},
        {webapi::kGET, "/queue/:id/_scroll", &API::QueueExplore, QueueReadPermission},
        {webapi::kPOST, "/queue/:id/_empty", &API::QueueEmptyAction, QueueUpdatePermission},
        {webapi::kDELETE, "/queue/:id", &API::DeleteQueue, QueueDeletePermission},
        {webapi::kDELETE, "/queue/_search", &API::DeleteQueuesByQuery, QueueDeletePermission},
        {webapi::kPUT, "/queue/:id/consumer/:consumer_id/offset", &API::QueueResetConsumerOffset,
         QueueUpdatePermission},
        {webapi::kGET, "/queue/:id/consumer/:consumer_id/offset", &API::QueueGetConsumerOffset,
         QueueReadPermission},
        {webapi::kDELETE, "/queue/:id/consumer/:consumer_id", &API::QueueDeleteConsumerByID,
         QueueUpdatePermission},
        // The two consumer routes again: these registrations replace the two above, so the
        // consumer DELETE ends up requiring the delete key.
        {webapi::kGET, "/queue/:id/consumer/:consumer_id/offset", &API::QueueGetConsumerOffset,
         QueueReadPermission},
        {webapi::kDELETE, "/queue/:id/consumer/:consumer_id", &API::QueueDeleteConsumerByID,
         QueueDeletePermission},
        {webapi::kDELETE, "/queue/consumer/_search", &API::DeleteConsumersByQuery,
         QueueDeletePermission},
    };
    for (const Route& route : routes) {
      webapi::Handle handle = [action = route.action](webapi::ResponseWriter& w, webapi::Request& r,
                                                      const webapi::Params& ps) {
        (api->*action)(w, r, ps);
      };
      // Both tables carry the login and the permission, so a server over either enforces them.
      std::vector<webapi::Option> options{webapi::RequireLogin(),
                                          webapi::RequirePermission({route.permission()})};
      webapi::HandleAPIMethod(route.method, route.path, handle, options);
      webapi::HandleUIMethod(route.method, route.path, handle, options);
    }
  });
}

}  // namespace qx::queue
