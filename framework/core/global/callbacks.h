// Start-up and shutdown callbacks, kept in registration order.
//
//   global::RegisterShutdownCallback([] { rotate::Close(); });
//   for (const auto& fn : global::GetShutdownCallback()) fn();   // the shutdown path
//
// All four lists share one lock (state.h). The getters return a copy, so a callback may
// register further callbacks while the list is being walked. Only the init and shutdown lists
// can be added to; the before-setup and after-setup lists stay empty.
#pragma once

#include <functional>
#include <vector>

namespace qx::global {

using Callback = std::function<void()>;

void RegisterInitCallback(Callback fn);
void RegisterShutdownCallback(Callback fn);

std::vector<Callback> GetInitCallback();
std::vector<Callback> GetShutdownCallback();
std::vector<Callback> GetFuncBeforeSetup();
std::vector<Callback> GetFuncAfterSetup();

}  // namespace qx::global
