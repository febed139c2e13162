// The process's managed-configuration client (manager_client.h), over the published Env.
//
//   if (Error err = configs::client::ConnectToManager()) log::Warnf("%v", err);
//   if (Error err = configs::client::ListenConfigChanges()) log::Warnf("%v", err);
//
// Process-wide state of this package, all of it here: the one ManagerClient, made on first
// use over global::Env() and kept for the process's life (its background job refers to it).
// With `configs.managed` off the calls return at once and nothing is built or sent.
#pragma once

#include "framework/modules/configs/client/manager_client.h"

namespace qx::configs::client {

ManagerClient& Default();

Error ConnectToManager();
Error ListenConfigChanges();
Result<ManagerAnswer> DoManagerRequest(util::Request request);

}  // namespace qx::configs::client
