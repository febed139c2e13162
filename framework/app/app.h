// `App`: the application process object — options, texts, start-up order, the service
// wrapper, signals and the shutdown path.
//
//   int main(int argc, char** argv) {
//     qx::flag::SetProcessArgs(argc, argv);
//     auto app = qx::framework::NewApp("quorlix", "HTTP load generator", "1.0.0", "00000007",
//                                      commit, "2026-01-01T00:00:00Z", eol, banner, "");
//     app->IgnoreMainConfigMissing();
//     app->Main(nullptr, [&] {
//       if (app->Setup(setupApp, startApp, nullptr)) app->Run();
//     });                                            // never returns
//   }
//
// Start-up (Main):
//   1. Before the task runtime starts (so that the processor count can take effect): the
//      welcome text unless SILENT_GREETINGS exists (any value); the shell's options (options.h)
//      parsed with the whole command line; -v prints the version line and ends with status 1;
//      the main configuration file resolved ("main config file [%v] not exists" when missing),
//      its system sections loaded (Env::InitPaths), the Env published, the node's data and log
//      directories made; "keystore" as the first argument runs the keystore command, which ends
//      the process with its own status. The processor threads are then max_num_of_cpus of
//      resource_limit.cpu when positive, else -cpu when positive, else one per core, and the
//      netpoller backend is QX_NETPOLLER's when set ("auto", "epoll" or "io_uring"; any other
//      value, or an io_uring the kernel refuses, is a start-up failure).
//   2. Inside runtime::Run: the keystore resolver registered for every unpack, the task
//      "keystore_changes_notify", the configuration loaded and watched, -log and the debug
//      switches applied, logging set up, the task registry's default scheduler (idle: the
//      registry's start switch is off), the package start-up of the services registered but
//      not served (the pipeline codec, web API routes, security, queue and configuration routes),
//      the init callbacks, and the soft memory limit (-mem megabytes when positive, else
//      resource_limit.memory.max_in_bytes) recorded with its watchdog task "detect highly memory
//      usage" (scheduled tasks never run in this program).
//   3. `entry` on the main task, then Shutdown. An unrecoverable error (qx::Panic or another
//      exception) leaving `entry` goes to Shutdown too, which then ends with kExitFailure.
//   A failure during steps 1-2 is a start-up failure: its message on standard error and
//   kExitFailure, without the shutdown path.
//
// Setup, Run, Start, Stop and Shutdown behave as their comments say. Signals: SIGINT, SIGTERM
// and SIGQUIT reach the signal task, which handles the first one only ("got signal"): the stop
// callback, run state 1, modules stopped, run state 2, then it hands over to Stop. SIGQUIT
// does not end the service wait; a later SIGINT/SIGTERM does.
//
// Concurrency: one App per process, made on the main thread; Setup, Run and Shutdown run on
// the main task. The process ends only through ExitProcess (exit.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/options.h"
#include "framework/core/env/env.h"
#include "platform/base/error.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/mutex.h"
#include "platform/service/service.h"

namespace qx::framework {

using Callback = std::function<void()>;

class App : public service::Program {
 public:
  explicit App(env::EnvPtr env);

  const env::EnvPtr& environment() const { return environment_; }

  // A missing main configuration file is no error, unless the option -config names it.
  void IgnoreMainConfigMissing();
  // Where the service wrapper writes units and how it calls systemctl (default: the system's).
  void SetServiceSettings(service::Settings settings) { service_settings_ = std::move(settings); }

  // Start-up as described above, then `entry`, then Shutdown. `hook` (may be empty) runs at
  // the end of the configuration set-up.
  [[noreturn]] void Main(const Callback& hook, const Callback& entry);

  // False when the caller must not go on (the parent of background mode). In service-control
  // mode it returns true at once and nothing else happens.
  bool Setup(Callback setup, Callback start, Callback stop);
  // Performs the -service action and prints "Success" (a failure raises qx::Panic), or runs
  // the foreground service until SIGINT or SIGTERM.
  void Run();
  // The operations the service manager calls; both succeed (Start fails only without the data
  // directory, which the start-up already found).
  Error Start() override;
  Error Stop() override;
  // Clears the instance lock, runs the shutdown callbacks, logs `panic` when given as
  // "panic: <text>", saves the sequences, flushes the log and, unless in service-control or
  // background mode, logs "<name> now terminated." and prints the goodbye text (unless
  // SILENT_GREETINGS exists). Ends with 0, or kExitFailure when `panic` is given or the
  // sequences could not be saved.
  [[noreturn]] void Shutdown(std::optional<std::string> panic = std::nullopt);

  // The processor threads Setup chose (the runtime was started with them).
  int64_t NumCPU() const { return num_cpu_; }
  // The soft memory limit in bytes recorded at start-up (0: none).
  int64_t MemoryLimit() const { return memory_limit_; }

 private:
  // Step 1 of Main: the options and the system sections (InitWithFlags), the processor
  // threads and the netpoller. Step 2 on the runtime: InitOnRuntime. An error of either is a
  // start-up failure.
  Error InitBeforeRuntime();
  Error InitWithFlags();
  Error InitOnRuntime(const Callback& hook);
  Error InitEnvironment(const Callback& hook);
  void RunInitCallbacks();
  void ApplyMemoryLimit();
  // The processor count of Setup's rule for the current configuration, at most INT_MAX.
  int64_t ChooseProcessors() const;
  void RunTask();
  void SignalTask();
  bool Debug() const { return environment_->IsDebug; }

  env::EnvPtr environment_;
  ShellOptions options_;
  // The "-e" pairs; the process's option set points at it, and the App lives until the
  // process ends.
  CliEnvOverrides env_overrides_;
  int64_t num_cpu_ = -1;
  int64_t memory_limit_ = 0;
  bool disable_verbose_ = false;
  std::string pid_file_;
  Callback start_;
  Callback stop_;
  service::Settings service_settings_;
  std::unique_ptr<service::Service> svc_;
  // Made by Start: `exit` (room for one, subscribed to the signals) and the hand-over between
  // the signal task and Stop (no room).
  std::optional<runtime::Chan<int>> exit_;
  std::optional<runtime::Chan<bool>> quit_signal_;
  runtime::Mutex signal_mu_;
  bool signal_handled_ = false;
};

using AppPtr = std::shared_ptr<App>;

// Makes the App and its Env (texts trimmed as env::NewEnv does; an empty footer becomes
// kDefaultFooter).
AppPtr NewApp(std::string_view name, std::string_view desc, std::string_view version,
              std::string_view build_number, std::string_view commit, std::string_view build_date,
              std::string_view eol_date, std::string_view header, std::string_view footer);

}  // namespace qx::framework
