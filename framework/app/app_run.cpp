// The running application: Start, the run task, the signal task, Stop and Shutdown.
#include <signal.h>
#include <string.h>

#include <chrono>
#include <cstdio>

#include "framework/app/app.h"
#include "framework/app/exit.h"
#include "framework/app/texts.h"
#include "framework/core/global/background.h"
#include "framework/core/global/callbacks.h"
#include "framework/core/logging/logger/set_logging.h"
#include "framework/core/module/module.h"
#include "framework/core/pipeline/pool_registry.h"
#include "framework/core/stats/stats.h"
#include "framework/core/task/task.h"
#include "framework/core/util/atomic_id.h"
#include "framework/core/util/instance_lock.h"
#include "framework/lib/bufferpool/pool.h"
#include "framework/modules/configs/client/client.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/process/environ.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/signal_hub.h"

namespace qx::framework {

namespace {

// The stats key under which the worker-pool statistics are registered.
constexpr std::string_view kTaskPoolStatsKey = "task_pools";

std::string SignalName(int sig) {
  const char* d = ::sigdescr_np(sig);
  return d ? d : std::to_string(sig);
}

}  // namespace

Error App::Start() {
  std::shared_ptr<const config::SystemConfig> sys = environment_->GetSystemConfig();
  if (!sys->skip_instance_detect) {
    // Known since the start-up, which ends when it cannot be found.
    Result<std::string> data_dir = environment_->GetDataDir();
    if (!data_dir) return data_dir.error();
    // Another instance holds the data directory (the reason is logged): end here, before
    // anything of this start has begun.
    if (util::CheckInstanceLock(*data_dir)) ExitProcess(kExitFailure);
  }
  // Both queues exist before Start returns, so that a Stop or a signal that comes before the
  // run task has begun is kept for the signal task instead of being lost.
  exit_.emplace(1);
  quit_signal_.emplace(0);
  runtime::Subscribe(*exit_, {SIGINT, SIGTERM, SIGQUIT});
  runtime::Spawn([this] { RunTask(); });
  return {};
}

void App::RunTask() {
  runtime::Spawn([this] { SignalTask(); });
  if (start_) start_();
  global::RegisterBackgroundCallback({.Tag = "cleanup_bytes_buffer",
                                      .Func = [] { bufferpool::CleanupIdleCachedBytesBuffer(); },
                                      .Interval = std::chrono::seconds(30)});
  stats::RegisterStats(std::string(kTaskPoolStatsKey), pipeline::GetPoolStats);
  bool debug = Debug();
  task::RunWithContext(
      "background_jobs",
      [debug](const task::ContextPtr&) -> Error {
        try {
          global::RunBackgroundCallbacks();
        } catch (const Panic& p) {
          if (debug) throw;
          log::Errorf("error on running background jobs,%s", p.message());
        }
        return {};
      },
      task::Background());
  if (environment_->GetSystemConfig()->configs.managed) {
    // The first synchronisation runs whatever the registration's outcome: a manager that
    // is down now may answer the periodic passes later.
    if (Error err = configs::client::ConnectToManager()) log::Warnf("%v", err);
    if (Error err = configs::client::ListenConfigChanges()) log::Warnf("%v", err);
  }
  log::Infof("%s is up and running now.", environment_->GetAppName());
}

void App::SignalTask() {
  std::lock_guard<runtime::Mutex> lock(signal_mu_);
  if (signal_handled_) return;
  std::optional<int> sig = exit_->Recv();
  if (!sig) return;
  signal_handled_ = true;
  PrintText(format::Sprintf("\n[%s] got signal: %v, start shutting down\n",
                            environment_->GetAppCapitalName(), SignalName(*sig)));
  try {
    if (stop_) stop_();
    environment_->UpdateState(env::kStopping);
    module::Stop();
    environment_->UpdateState(env::kStopped);
  } catch (const Panic& p) {
    if (Debug()) throw;
    log::Errorf("error on stopping modules,%s", p.message());
  }
  quit_signal_->Send(true);
}

Error App::Stop() {
  log::Tracef("hit stop signal");
  if (exit_) {
    // A full queue already holds a signal for the signal task (the hub delivers SIGINT and
    // SIGTERM to it as well), so the interrupt is only added when there is room.
    (void)exit_->TrySend(SIGINT);
    (void)quit_signal_->Recv();
  }
  log::Tracef("stopped");
  return {};
}

void App::Shutdown(std::optional<std::string> panic) {
  env::Env& env = *environment_;
  if (!env.GetSystemConfig()->skip_instance_detect) util::ClearInstanceLock();
  std::vector<global::Callback> callbacks = global::GetShutdownCallback();
  for (size_t i = 0; i < callbacks.size(); ++i) {
    log::Tracef("executing callback: %v", i);
    if (callbacks[i]) callbacks[i]();
    log::Tracef("executed callback: %v", i);
  }
  if (panic) log::Errorf("panic: %s", *panic);
  // A failure is logged by the save itself (the old file then stays) and ends the process as
  // a failure: the next start would repeat the values this one sent.
  const bool saved = !util::SnapshotPersistID();
  logging::logger::Flush();
  if (Debug()) {
    if (auto stats_map = stats::StatsMap(); stats_map && !stats_map->empty()) {
      if (auto text = json::WriteIndent(stats_map->ToValue(), "", " ")) PrintText(*text + "\n");
    }
  }
  if (!env.IsDaemonMode && !disable_verbose_) {
    log::Infof("%s now terminated.", env.GetAppName());
    logging::logger::Flush();
    if (!process::Getenv("SILENT_GREETINGS")) {
      PrintText(env.GetGoodbyeMessage() + "\n");
    }
  }
  ExitProcess(panic || !saved ? kExitFailure : 0);
}

}  // namespace qx::framework
