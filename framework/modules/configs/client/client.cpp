#include "framework/modules/configs/client/client.h"

#include "framework/core/global/registry.h"

namespace qx::configs::client {

ManagerClient& Default() {
  // Never destroyed: a background job may still run during static teardown.
  static ManagerClient* client = new ManagerClient(global::Env());
  return *client;
}

Error ConnectToManager() {
  if (!global::Env()->GetSystemConfig()->configs.managed) return {};
  return Default().ConnectToManager();
}

Error ListenConfigChanges() {
  if (!global::Env()->GetSystemConfig()->configs.managed) return {};
  return Default().ListenConfigChanges();
}

Result<ManagerAnswer> DoManagerRequest(util::Request request) {
  return Default().DoManagerRequest(std::move(request));
}

}  // namespace qx::configs::client
