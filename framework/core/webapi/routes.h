// The route registry: the API route table (plain handlers by method and path), the UI route
// table (handlers with options, under priority and override rules), the option registry and
// the UI filters.
//
// Registration happens at start-up; the tables are then read by whoever serves them. Every
// operation is safe from any task: the API table and the UI table each have their own lock,
// and the UI lock is held for a whole HandleUIMethod call (option registry write and the offer
// to the tool bridge included).
//
// UI registration rules for a route already stored under the same method and path:
//   - new options with Override: skipped when the stored route has Override and a higher
//     priority; otherwise stored (a stored non-override route is replaced whatever its
//     priority);
//   - new options without Override: skipped when the new priority is lower than the stored
//     one (override or not); otherwise stored.
// With at least one option given, the options are written to the option registry before
// these checks, so a skipped registration still replaces the registry entry for its key.
// AllowOPTIONS stores the same options record and handler under "OPTIONS" too, with no check.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/webapi/handler_options.h"
#include "framework/core/webapi/params.h"
#include "framework/core/webapi/server_types.h"

namespace qx::webapi {

// A route handler.
using Handle = std::function<void(ResponseWriter&, Request&, const Params&)>;

struct RegisteredAPIHandler {
  std::shared_ptr<HandlerOptions> Options;  // shared with the route's "OPTIONS" copy
  Handle Handler;
};

// Stores handler under method and path in the API table, replacing an earlier one (options
// included). The options, applied in order to a fresh record, say what a server over this
// table must require before it runs the handler (RequireLogin, RequirePermission), exactly as
// for a UI route; they are not written to the option registry and take no part in priorities.
void HandleAPIMethod(std::string_view method, std::string_view path, Handle handler,
                     std::vector<Option> options = {});

// Registers a UI route under the rules above.
void HandleUIMethod(std::string_view method, std::string_view path, Handle handler,
                    std::vector<Option> options = {});

// A wrapper applied around UI handlers by whoever runs them (the tool bridge here).
class UIFilters {
 public:
  virtual ~UIFilters() = default;
  virtual Handle ApplyFilter(std::string_view method, std::string_view path,
                             const HandlerOptions& options, Handle next) = 0;
  virtual int GetPriority() const = 0;
};

void AddUIFilter(std::shared_ptr<UIFilters> filter);

// handler wrapped by every filter: highest priority innermost, lowest outermost; handler
// itself when there are none.
Handle GetWrappedHandler(std::string_view method, std::string_view path,
                         const HandlerOptions& options, Handle handler);

// --- read-only listing ---------------------------------------------------------------------

// The API handler under method and path, or nothing.
std::optional<Handle> FindAPIHandler(std::string_view method, std::string_view path);
// The API route (options and handler) under method and path, or nothing.
std::optional<RegisteredAPIHandler> FindAPIRoute(std::string_view method, std::string_view path);
// The UI route under method and path, or nothing.
std::optional<RegisteredAPIHandler> FindUIRoute(std::string_view method, std::string_view path);
// A copy of the option registry entry for the key (OptionRegistry::GetKey), or nothing.
std::optional<HandlerOptions> FindRegisteredOptions(std::string_view key);

}  // namespace qx::webapi
