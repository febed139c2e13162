// The synchronisation pass, its scheduling and the pruning of backups.
#include "framework/modules/configs/common/sync.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "framework/core/errors/errors.h"
#include "framework/core/global/background.h"
#include "framework/core/keystore/keystore.h"
#include "framework/core/task/task.h"
#include "framework/core/util/file/walk.h"
#include "framework/core/util/net/url.h"
#include "framework/core/util/time.h"
#include "framework/modules/configs/client/manager_client.h"
#include "framework/modules/configs/client/mask.h"
#include "framework/modules/configs/config/files.h"
#include "platform/log/log.h"

namespace qx::configs::client {

namespace {

constexpr std::string_view kSyncPath = "/configs/_sync";
constexpr std::string_view kBackgroundTag = "checking configs changes";
constexpr runtime::Duration kDefaultInterval = std::chrono::seconds(30);

struct Backup {
  std::string path;
  struct timespec mtime;
};

bool Newer(const Backup& a, const Backup& b) {
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
  if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
  // Same time: the later stamp in the name ("<file>.<ms>.bak") is the newer backup.
  return a.path > b.path;
}

}  // namespace

Error PruneBackups(std::string_view dir, int64_t keep) {
  if (keep < 0) keep = 0;
  std::vector<Backup> backups;
  // What cannot be read is not pruned: the backups found so far are.
  IgnoreError(util::file::Walk(dir, [&](const util::file::DirEntry& e) {
    if (!config::IsBackupPath(e.path)) return;
    struct stat st;
    if (::lstat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    backups.push_back({e.path, st.st_mtim});
  }));
  if (backups.size() <= static_cast<size_t>(keep)) return {};
  std::sort(backups.begin(), backups.end(), Newer);
  for (size_t i = static_cast<size_t>(keep); i < backups.size(); ++i) {
    log::Debugf("delete config file: %s", backups[i].path);
    std::error_code ec;
    if (!std::filesystem::remove(backups[i].path, ec) && ec) {
      return errors::Errorf("cannot delete backup %s: %s", backups[i].path, ec.message());
    }
  }
  return {};
}

void ManagerClient::SyncOnce() {
  bool idle = false;
  if (!syncing_.compare_exchange_strong(idle, true)) {
    if (env_->IsDebug) log::Tracef("skip overlapping config sync");
    return;
  }
  struct ClearFlag {
    std::atomic<bool>& flag;
    ~ClearFlag() { flag.store(false); }
  } clear{syncing_};
  Sync();
}

void ManagerClient::HandleSyncUnauthorized() {
  if (!ClaimReRegisterSlot()) return;
  log::Warnf(
      "config sync unauthorized, clearing local registration state and retrying registration");
  if (Error err = BootstrapRecovery()) {
    log::Warnf("failed to re-register to config manager after unauthorized config sync: %v", err);
  } else {
    log::Infof("re-registered to config manager after unauthorized config sync");
  }
}

void ManagerClient::Sync() {
  const bool debug = env_->IsDebug;
  if (debug) log::Tracef("fetch configs from manger");

  Result<common::ConfigList> listing = config::GetConfigs(false, false);
  if (!listing) {
    log::Errorf("failed to list config files for config sync: %v", listing.error());
    return;
  }
  common::ConfigSyncRequest body{.client = model::GetInstanceInfo(*env_, host_),
                                 .configs = std::move(*listing)};
  util::Request req;
  req.Path = std::string(kSyncPath);
  req.Body = body.ToJSON();
  if (debug) log::Debugf("config sync request: %s", req.Body);

  Result<ManagerAnswer> sent = DoManagerRequest(std::move(req));
  if (!sent) {
    log::Errorf("failed to submit request to config manager,%s", MaskURLs(sent.error().Message()));
    return;
  }
  const int status = sent->result.StatusCode;
  if (status == 401) {
    HandleSyncUnauthorized();
    return;
  }
  if (status < 200 || status > 299) {
    // An error page is no answer to apply, even one that reads as an empty answer.
    log::Errorf("config sync failed via %v: status=%d", util::MaskURLUserInfo(sent->server),
                status);
    return;
  }
  const std::string& text = sent->result.Body;
  Result<common::ConfigSyncResponse> parsed = common::ConfigSyncResponse::FromJSON(text);
  if (!parsed) {
    log::Errorf("invalid config sync response: %v", parsed.error());
    return;
  }
  if (debug) log::Debugf("config sync response: %s", MaskSyncAnswer(text));
  const common::ConfigSyncResponse& answer = *parsed;
  if (!answer.changed) return;

  if (answer.secrets) {
    for (const auto& [key, secret] : answer.secrets->keystore) {
      if (secret.type != "plaintext") continue;
      log::Debugf("save keystore:%s", key);
      if (Error err = keystore::SetValue(key, secret.value)) {
        log::Errorf("error on save keystore:%s,%v", key, err);
      }
    }
  }
  for (const auto& [key, file] : answer.configs.deleted) {
    if (!file.managed) {
      log::Debugf("config [%s] is not managed by config manager, skip deleting", file.name);
      continue;
    }
    if (Error err = config::DeleteConfig(file.name)) {
      log::Errorf("error on delete config [%s]: %v", file.name, err);
      return;
    }
  }
  for (const common::ConfigFileMap* files : {&answer.configs.created, &answer.configs.updated}) {
    for (const auto& [key, file] : *files) {
      if (Error err = config::SaveConfig(file.name, file)) {
        log::Errorf("error on save config [%s]: %v", file.name, err);
        return;
      }
    }
  }
  std::shared_ptr<const ::qx::config::SystemConfig> sys = env_->GetSystemConfig();
  if (Error err = PruneBackups(env_->GetConfigDir(), sys->configs.max_backup_files)) {
    log::Errorf("error on pruning config backups: %v", err);
  }
}

Error ManagerClient::ListenConfigChanges() {
  std::shared_ptr<const ::qx::config::SystemConfig> sys = env_->GetSystemConfig();
  if (!sys->configs.managed) return {};
  if (listening_.exchange(true)) return {};
  (void)ManagerHTTPClient();  // built now, its failure logged once
  SyncOnce();
  if (sys->configs.scheduled_task) {
    log::Debugf("register schedule task for checking configs changes");
    task::ScheduleTask t;
    t.Description = "sync configs from manager";
    t.Type = std::string(task::kInterval);
    t.Interval = sys->configs.interval;
    t.Task = [this](const task::ContextPtr&) { SyncOnce(); };
    task::RegisterScheduleTask(std::move(t));
  } else {
    log::Debugf("register background task for checking configs changes");
    global::RegisterBackgroundCallback(
        {.Tag = std::string(kBackgroundTag),
         .Func = [this] { SyncOnce(); },
         .Interval = util::GetDurationOrDefault(sys->configs.interval, kDefaultInterval)});
  }
  return {};
}

}  // namespace qx::configs::client
