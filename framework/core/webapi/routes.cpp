#include "framework/core/webapi/routes.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "framework/core/global/registry.h"
#include "framework/core/webapi/tool_bridge.h"
#include "platform/log/log.h"

namespace qx::webapi {
namespace {

template <class V>
using PathMap = std::map<std::string, V, std::less<>>;

// The process-wide route tables of this package.
struct RouteState {
  std::mutex api_mu;
  PathMap<PathMap<RegisteredAPIHandler>> api;

  std::mutex ui_mu;
  PathMap<PathMap<RegisteredAPIHandler>> ui;
  OptionRegistry option_registry;

  std::mutex filters_mu;
  std::vector<std::shared_ptr<UIFilters>> filters;
};

RouteState& State() {
  static RouteState* state = new RouteState();  // never destroyed: read during teardown
  return *state;
}

bool DebugOn() {
  env::EnvPtr e = global::Env();
  return e != nullptr && e->IsDebug;
}

}  // namespace

void HandleAPIMethod(std::string_view method, std::string_view path, Handle handler,
                     std::vector<Option> options) {
  auto opts = std::make_shared<HandlerOptions>();
  for (const Option& o : options) o(*opts);
  RouteState& s = State();
  std::lock_guard lock(s.api_mu);
  auto m = s.api.try_emplace(std::string(method)).first;
  m->second.insert_or_assign(std::string(path),
                             RegisteredAPIHandler{std::move(opts), std::move(handler)});
}

void HandleUIMethod(std::string_view method, std::string_view path, Handle handler,
                    std::vector<Option> options) {
  RouteState& s = State();
  std::lock_guard lock(s.ui_mu);
  PathMap<RegisteredAPIHandler>& routes = s.ui.try_emplace(std::string(method)).first->second;

  auto opts = std::make_shared<HandlerOptions>();
  if (!options.empty()) {
    for (const Option& o : options) o(*opts);
    // Written before the checks below on purpose: a skipped registration still leaves its
    // options here, and callers reading the registry rely on the latest registration.
    s.option_registry.Register(method, path, *opts);
  }

  std::string_view shown = MethodString(method);
  auto stored = routes.find(path);
  if (opts->Override) {
    if (stored != routes.end() && stored->second.Options->Override &&
        opts->Priority < stored->second.Options->Priority) {
      log::Tracef(
          "skip override api: [%v] [%v], previous override has higher priority: [%v] > [%v]", shown,
          path, stored->second.Options->Priority, opts->Priority);
      return;
    }
    log::Tracef("override api: [%v] [%v], priority: [%v]", shown, path, opts->Priority);
  } else if (stored != routes.end()) {
    if (opts->Priority < stored->second.Options->Priority) {
      log::Tracef("skip api: [%v] [%v], priority: [%v] < [%v]", shown, path, opts->Priority,
                  stored->second.Options->Priority);
      return;
    }
    log::Tracef("replace api: [%v] [%v], priority: [%v] >= [%v]", shown, path, opts->Priority,
                stored->second.Options->Priority);
  } else if (DebugOn()) {
    log::Tracef("no previous api found, create: [%v] [%v], priority: [%v]", shown, path,
                opts->Priority);
  }

  RegisteredAPIHandler route{opts, handler};
  routes.insert_or_assign(std::string(path), route);
  detail::OfferUIRoute(method, path, opts.get(), handler);

  if (opts->AllowOPTIONS) {
    PathMap<RegisteredAPIHandler>& options_routes =
        s.ui.try_emplace(std::string(kOPTIONS)).first->second;
    options_routes.insert_or_assign(std::string(path), route);
    detail::OfferUIRoute(kOPTIONS, path, opts.get(), handler);
  }
}

void AddUIFilter(std::shared_ptr<UIFilters> filter) {
  RouteState& s = State();
  std::lock_guard lock(s.filters_mu);
  s.filters.push_back(std::move(filter));
}

Handle GetWrappedHandler(std::string_view method, std::string_view path,
                         const HandlerOptions& options, Handle handler) {
  std::vector<std::shared_ptr<UIFilters>> filters;
  {
    RouteState& s = State();
    std::lock_guard lock(s.filters_mu);
    filters = s.filters;
  }
  if (filters.empty()) return handler;
  std::sort(filters.begin(), filters.end(),
            [](const auto& a, const auto& b) { return a->GetPriority() > b->GetPriority(); });
  for (const auto& f : filters) handler = f->ApplyFilter(method, path, options, handler);
  return handler;
}

std::optional<Handle> FindAPIHandler(std::string_view method, std::string_view path) {
  std::optional<RegisteredAPIHandler> route = FindAPIRoute(method, path);
  if (!route) return std::nullopt;
  return route->Handler;
}

std::optional<RegisteredAPIHandler> FindAPIRoute(std::string_view method, std::string_view path) {
  RouteState& s = State();
  std::lock_guard lock(s.api_mu);
  auto m = s.api.find(method);
  if (m == s.api.end()) return std::nullopt;
  auto p = m->second.find(path);
  if (p == m->second.end()) return std::nullopt;
  return p->second;
}

std::optional<RegisteredAPIHandler> FindUIRoute(std::string_view method, std::string_view path) {
  RouteState& s = State();
  std::lock_guard lock(s.ui_mu);
  auto m = s.ui.find(method);
  if (m == s.ui.end()) return std::nullopt;
  auto p = m->second.find(path);
  if (p == m->second.end()) return std::nullopt;
  return p->second;
}

std::optional<HandlerOptions> FindRegisteredOptions(std::string_view key) {
  RouteState& s = State();
  std::lock_guard lock(s.ui_mu);
  const HandlerOptions* o = s.option_registry.Find(key);
  if (o == nullptr) return std::nullopt;
  return *o;
}

}  // namespace qx::webapi
