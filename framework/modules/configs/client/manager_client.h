// The managed-configuration client: registration with the configuration manager, the
// synchronisation of configuration files and secrets, and the authenticated requests both
// are made of.
//
//   ManagerClient client(env);                 // the process has one: client.h
//   if (Error err = client.ConnectToManager()) log::Warnf("%v", err);
//   client.ListenConfigChanges();              // one pass now, then every `interval`
//
// Requests (DoManagerRequest): POST with "Content-Type: application/json" to each of
// `configs.servers` in order, the entry joined with the request's Path; the first server that
// answers at all, whatever the status, is the one. A transport error or a redirect (never
// followed) moves on to the next server; when none answers, the last error comes back.
// Authentication, first match: `configs.manager.access_token` as "X-API-TOKEN"; the keystore's
// "configs_manager_token" as "Authorization: Bearer" (a keystore read error fails the request
// before anything is sent); `configs.manager.basic_auth` when it has a user name; else none.
// The HTTP client is built once, from the `http_client` entry "configs"; when it cannot be
// built every request fails with that error.
//
// Registration (ConnectToManager): nothing with `managed` off; "no config manager was found"
// without servers. Unless `always_register_after_restart`, an existing registration marker
// (marker.h) ends it as a success. Otherwise the node description goes to
// "/instance/_register" (with "X-Enrollment-Token" when `enrollment_token` is set), offering
// the instance's own access token when OffersAccessToken lets it. Accepted: status 200, or 409
// with a body that says the instance "exists". A manager token in the answer is stored in the
// keystore and becomes `configs.manager.access_token` of the process configuration. An answer
// with `approved` false is PENDING: no error, nothing recorded; an answer body that cannot be
// read is not approved either and is an error. A 401 claims the re-registration slot (at most
// one claim in 10 s) and runs the bootstrap recovery (marker and "CONFIG_MANAGED_SUCCESS"
// cleared, a bootstrap token taken from the keystore or the configuration, register again).
// Success stores the marker and records "CONFIG_MANAGED_SUCCESS" = true in the global
// registry. Errors that leave here have every URL's user information masked.
//
// Synchronisation (SyncOnce): the node and its file listing go to "/configs/_sync". A 401 is
// handled like the registration's; any other status outside 2xx ends the pass. With `changed`,
// plaintext keystore secrets are stored, managed deleted files deleted, created then updated
// files saved (framework/modules/configs/config), and old backups pruned (PruneBackups). Every
// failure is logged and ends the pass; nothing reaches a caller. Only one pass runs at a time:
// an overlapping one returns at once.
//
// Logging: no token, password, secret value or file content reaches the log; URLs in logged
// error texts are masked (mask.h).
//
// Concurrency: every method may be called from any task. The Env is read afresh on each call.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/env/env.h"
#include "framework/core/model/instance.h"
#include "framework/core/util/net/http_client.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/runtime/time.h"

namespace qx::configs::client {

// "no config manager was found"
extern const Error kErrNoManager;
// "unauthorized config manager registration"
extern const Error kErrUnauthorized;
// "managed bootstrap access token is missing"
extern const Error kErrNoBootstrapToken;

// The global-registry key of the last registration's outcome (bool).
inline constexpr std::string_view kManagedSuccessKey = "CONFIG_MANAGED_SUCCESS";
// How long a claimed re-registration slot blocks the next claim.
inline constexpr runtime::Duration kReRegisterPause = std::chrono::seconds(10);

// The server that answered and its answer.
struct ManagerAnswer {
  std::string server;
  util::HTTPResult result;
};

// Called after an accepted registration, in order; the first error ends the registration.
using PostRegisterHook = std::function<Error(const ManagerAnswer&)>;

// Whether the registration offers the instance's own access token for an application
// version: yes when empty, when it contains "SNAPSHOT", "snapshot", "dev" or "DEV", when it
// reads neither as a semantic nor as a generic version, or when it is above 1.30.4.
bool OffersAccessToken(std::string_view version);

// Deletes the oldest backups this program wrote below `dir` (names "<file>.<ms>.bak",
// config::IsBackupPath; others are never touched) so that at most `keep` remain (a negative
// `keep` counts as 0), newest by modification time kept. Each deletion is logged at debug
// level; the first failure ends the pruning with its error. Unreadable entries are skipped.
Error PruneBackups(std::string_view dir, int64_t keep);

class ManagerClient {
 public:
  explicit ManagerClient(env::EnvPtr env, model::HostSources host = model::HostSources());
  ManagerClient(const ManagerClient&) = delete;
  ManagerClient& operator=(const ManagerClient&) = delete;

  Result<ManagerAnswer> DoManagerRequest(util::Request request);
  Error ConnectToManager();
  // The first call with `managed` on runs one pass on the calling task and schedules the
  // periodic passes (a scheduled task with `scheduled_task`, else the background job
  // "checking configs changes" every `interval`, 30 s when that does not parse). Later calls
  // do nothing. Always returns no error.
  Error ListenConfigChanges();
  void SyncOnce();

  // Extension point; empty in this program. Not safe to change while a registration runs.
  std::vector<PostRegisterHook> post_register_hooks;

 private:
  Error Authenticate(util::Request& request);
  Result<util::HTTPClient*> ManagerHTTPClient();
  bool ClaimReRegisterSlot();
  Error BootstrapRecovery();
  Result<std::string> ResolveBootstrapToken();
  void SetManagerAccessToken(const std::string& token);
  void HandleSyncUnauthorized();
  // The body of SyncOnce while it holds the running flag.
  void Sync();

  const env::EnvPtr env_;
  const model::HostSources host_;

  std::once_flag http_once_;
  std::unique_ptr<util::HTTPClient> http_;
  Error http_error_;

  std::atomic<bool> syncing_{false};
  std::atomic<bool> listening_{false};

  std::mutex slot_mu_;
  bool slot_claimed_ = false;
  runtime::Time last_reregister_{};

  // Orders the read-modify-write of the process configuration.
  std::mutex config_mu_;
};

}  // namespace qx::configs::client
