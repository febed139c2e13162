#include "framework/core/global/callbacks.h"

#include "framework/core/global/state.h"

namespace qx::global {

namespace {

std::vector<Callback> Copy(const std::vector<Callback>& list) {
  auto& s = detail::GlobalState();
  std::lock_guard lock(s.callbacks_mu);
  return list;
}

void Append(std::vector<Callback>& list, Callback fn) {
  auto& s = detail::GlobalState();
  std::lock_guard lock(s.callbacks_mu);
  list.push_back(std::move(fn));
}

}  // namespace

void RegisterInitCallback(Callback fn) {
  Append(detail::GlobalState().init_callbacks, std::move(fn));
}
void RegisterShutdownCallback(Callback fn) {
  Append(detail::GlobalState().shutdown_callbacks, std::move(fn));
}

std::vector<Callback> GetInitCallback() { return Copy(detail::GlobalState().init_callbacks); }
std::vector<Callback> GetShutdownCallback() {
  return Copy(detail::GlobalState().shutdown_callbacks);
}
std::vector<Callback> GetFuncBeforeSetup() { return Copy(detail::GlobalState().before_setup); }
std::vector<Callback> GetFuncAfterSetup() { return Copy(detail::GlobalState().after_setup); }

}  // namespace qx::global
