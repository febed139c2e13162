#include "framework/app/app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>

#include "framework/app/exit.h"
#include "framework/app/texts.h"
#include "framework/core/api/client_factory.h"
#include "framework/core/config/config.h"
#include "framework/core/config/watch.h"
#include "framework/core/daemon/daemon.h"
#include "framework/core/errors/errors.h"
#include "framework/core/event/audit.h"
#include "framework/core/global/callbacks.h"
#include "framework/core/global/registry.h"
#include "framework/core/host/host.h"
#include "framework/core/keystore/cmd.h"
#include "framework/core/keystore/keystore.h"
#include "framework/core/logging/logger/set_logging.h"
#include "framework/core/pipeline/init.h"
#include "framework/core/security/authenticators.h"
#include "framework/core/task/chrono/scheduler.h"
#include "framework/core/task/task.h"
#include "framework/core/util/atomic_id.h"
#include "framework/core/util/bytes.h"
#include "framework/core/util/file/file.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/xid.h"
#include "framework/core/webapi/settings.h"
#include "framework/core/wrapper/taskset/taskset.h"
#include "framework/modules/configs/config/routes.h"
#include "framework/modules/queue/api.h"
#include "platform/base/trim.h"
#include "platform/flag/command_line.h"
#include "platform/log/log.h"
#include "platform/process/environ.h"
#include "platform/runtime/runtime.h"

namespace qx::framework {

namespace {

bool Silent() { return process::Getenv("SILENT_GREETINGS").has_value(); }

// A start-up failure: the error's message on standard error, kExitFailure, no shutdown path.
[[noreturn]] void StartupFailure(const Error& err) {
  log::Flush();
  const std::string_view message = err.Message();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  ExitProcess(kExitFailure);
}

// One step of the start-up: its error, or the text of a qx::Panic it raised as an error.
Error StartupStep(const std::function<Error()>& step) {
  try {
    return step();
  } catch (const Panic& p) {
    return errors::New(PanicText(p));
  }
}

// `entry`'s unrecoverable error, as the text Shutdown logs; nullopt when it returned.
std::optional<std::string> RunEntry(const Callback& entry) {
  try {
    entry();
  } catch (const Panic& p) {
    return PanicText(p);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// QX_NETPOLLER, the user's choice of the runtime's netpoller backend: "auto" (io_uring where
// the kernel offers it, else epoll), "epoll" or "io_uring" (a kernel without it then fails the
// start). Any other value is an error.
Error ChooseNetpoller() {
  const std::optional<std::string> v = process::Getenv("QX_NETPOLLER");
  if (!v) return {};
  const std::optional<runtime::Netpoller> which = runtime::ParseNetpoller(*v);
  if (!which) return errors::New("QX_NETPOLLER=\"" + *v + "\": want auto, epoll or io_uring");
  runtime::SetNetpoller(*which);
  return {};
}

std::string Trim(std::string_view s) { return std::string(TrimSpaces(s)); }

// Runs one list of callbacks between the trace lines "executing <what>: " and
// "executed <what>: " with the position.
void RunList(const std::vector<global::Callback>& list, std::string_view what) {
  for (size_t i = 0; i < list.size(); ++i) {
    log::Tracef("executing %s: %v", what, i);
    if (list[i]) list[i]();
    log::Tracef("executed %s: %v", what, i);
  }
}

// Package start-up of the framework's services that this program registers but never serves:
// the task registry's default scheduler, the pipeline runtime's record codec "otel" and its
// process-wide worker pool, the web API routes, the audit record's schema, permissions,
// authenticators and the security schemas, the queue and configuration routes. Each package
// registers from a start-up function called here, never from a static initializer, which the
// linker drops with an object file that nothing else refers to. Runs once the Env is published and
// logging is set up; cheap, and makes no secret or key (each is made at its first use).
void InitPackages() {
  // The task registry's default scheduler: its executor task waits for work, which never comes
  // while the registry's start switch is off (as in this program).
  task::Default().SetScheduler(task::chrono::NewDefaultTaskScheduler());
  pipeline::InitPackage();
  webapi::RegisterPackageRoutes();
  event::InitPackage();
  security::InitPackage();
  queue::InitAPI();
  configs::config::InitPackage();
}

}  // namespace

App::App(env::EnvPtr env) : environment_(std::move(env)) {}

AppPtr NewApp(std::string_view name, std::string_view desc, std::string_view version,
              std::string_view build_number, std::string_view commit, std::string_view build_date,
              std::string_view eol_date, std::string_view header, std::string_view footer) {
  env::EnvPtr e = env::NewEnv(Trim(name), Trim(desc), Trim(version), Trim(build_number),
                              Trim(commit), Trim(build_date), Trim(eol_date), header,
                              footer.empty() ? std::string_view(kDefaultFooter) : footer);
  // The one init callback of the framework: the default outbound clients from the
  // `http_client` section's "default" entry, run by Init once the configuration is loaded.
  api::RegisterDefaultClientsInit();
  return std::make_shared<App>(std::move(e));
}

void App::IgnoreMainConfigMissing() { environment_->IgnoreOnConfigMissing = true; }

// --- start-up ---

// Every start-up failure ends the process here, through StartupFailure: each step gives back
// its error or raises qx::Panic (StartupStep takes either), and a Run that cannot start (a
// required io_uring refused) raises before its task runs. From `entry` on, every way out goes
// through Shutdown.
void App::Main(const Callback& hook, const Callback& entry) {
  if (!Silent()) PrintText(environment_->GetWelcomeMessage() + "\n");
  if (Error err = StartupStep([&] { return InitBeforeRuntime(); })) StartupFailure(err);
  Error run = StartupStep([&] {
    runtime::Run([&] {
      if (Error err = StartupStep([&] { return InitOnRuntime(hook); })) StartupFailure(err);
      Shutdown(RunEntry(entry));
    });
    return Error();
  });
  if (run) StartupFailure(run);
  ExitProcess(0);  // not reached: Shutdown ends the process
}

Error App::InitBeforeRuntime() {
  QX_RETURN_IF_ERROR(InitWithFlags());
  runtime::SetProcessors(static_cast<int>(ChooseProcessors()));
  return ChooseNetpoller();
}

Error App::InitOnRuntime(const Callback& hook) {
  QX_RETURN_IF_ERROR(InitEnvironment(hook));
  InitPackages();
  RunInitCallbacks();
  ApplyMemoryLimit();
  return {};
}

Error App::InitWithFlags() {
  env::Env& env = *environment_;
  flag::FlagSet& set = flag::CommandLine();
  options_ = DeclareShellOptions(set, env.GetAppName(), &env_overrides_);
  Error err = flag::ParseCommandLine();
  if (!err) err = CheckNoArguments(set.Args(), flag::ProcessArgs());
  if (err) {
    std::string text = set.ErrorText(err);
    std::fwrite(text.data(), 1, text.size(), stderr);
    ExitProcess(flag::ExitStatus(err));
  }
  env.ISServiceMode = !options_.service->empty();
  if (*options_.version) {
    PrintText(VersionLine(env));
    ExitProcess(1);
  }
  env.IsDebug = *options_.debug;
  log::SetDebugSwitch(env.IsDebug);
  env.LoggingLevel = *options_.log_level;
  num_cpu_ = *options_.cpu;

  std::string config = *options_.config;
  // Only the default file may be missing: a file the command line names is what the user
  // wants run, and starting without it would run something else (or nothing, and pass).
  const bool named = !config.empty() && set.IsSet("config");
  if (config.empty()) config = env.GetAppLowercaseName() + ".yml";
  config = util::TryGetFileAbsPath(config, env.IgnoreOnConfigMissing);
  if (!util::FileExists(config)) {
    PrintText(format::Sprintf("main config file [%v] not exists\n", config));
    if (!env.IgnoreOnConfigMissing || named) ExitProcess(1);
  }
  env.SetConfigFile(config);
  QX_RETURN_IF_ERROR(env.InitPaths(config));
  global::RegisterEnv(environment_);
  keystore::SetDataDirSource([e = environment_] { return e->GetDataDir(); });

  // The first lookup of the data directory chooses the node directory: what fails there (an
  // invalid lock file, the instance limit, a nodes directory that cannot be read, ".meta")
  // ends the start. A directory that cannot be made is reported later by whoever writes
  // into it.
  QX_ASSIGN_OR_RETURN(std::string data_dir, env.GetDataDir());
  // Known once the data directory is: it cannot fail from here on.
  QX_ASSIGN_OR_RETURN(std::string log_dir, env.GetLogDir());
  for (const std::string& dir : {data_dir, log_dir}) IgnoreError(util::file::MkdirAll(dir, 0755));

  const std::vector<std::string>& args = flag::ProcessArgs();
  if (!args.empty() && args[0] == "keystore") {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    int status = runtime::Run([&] {
      return keystore::RunCmd(rest, {std::cin, std::cout, std::cerr, STDIN_FILENO});
    });
    ExitProcess(status);
  }
  environment_->ReloadOnRemoveOrRename(environment_);
  return {};
}

Error App::InitEnvironment(const Callback& hook) {
  env::Env& env = *environment_;
  config::RegisterOption("keystore", keystore::GetVariableResolver());
  task::RunWithContext(
      "keystore_changes_notify",
      [](const task::ContextPtr&) -> Error {
        keystore::Watch();
        return {};
      },
      task::Background());
  global::RegisterShutdownCallback(keystore::CloseWatch);

  QX_RETURN_IF_ERROR(env.Init());
  config::SystemConfig sys = *env.GetSystemConfig();
  if (!options_.log_level->empty()) sys.log.level = *options_.log_level;
  if (sys.log.debug) {
    env.IsDebug = true;
    log::SetDebugSwitch(true);
  }
  env.CheckSetup();
  QX_ASSIGN_OR_RETURN(std::string log_dir, env.GetLogDir());
  logging::logger::SetLogging(&sys.log, env.GetAppLowercaseName(), log_dir);
  env.SetSystemConfig(std::move(sys));
  if (hook) hook();
  global::RegisterShutdownCallback(config::StopWatchers);
  return {};
}

void App::RunInitCallbacks() { RunList(global::GetInitCallback(), "callback"); }

void App::ApplyMemoryLimit() {
  std::shared_ptr<const config::SystemConfig> sys = environment_->GetSystemConfig();
  if (!sys->resource_limit) return;
  int64_t limit =
      *options_.mem > 0 ? *options_.mem * 1048576 : sys->resource_limit->memory.max_in_bytes;
  if (limit == 0) return;
  // A negative limit is no limit, as a soft limit of the process ignores one.
  memory_limit_ = limit > 0 ? limit : 0;
  task::ScheduleTask watchdog;
  watchdog.ID = util::GetUUID();
  watchdog.Description = "detect highly memory usage";
  watchdog.Interval = "10s";
  watchdog.Task = [limit](const task::ContextPtr&) {
    Result<uint64_t> used = host::ResidentMemory();
    if (!used) {
      log::Errorf("%v", used.error());
      return;
    }
    if (limit > 0 && *used > static_cast<uint64_t>(limit)) {
      log::Warnf("reached max memory limit! used: %v, limit:%v", util::ByteSize(*used),
                 util::ByteSize(static_cast<uint64_t>(limit)));
    }
  };
  task::RegisterScheduleTask(std::move(watchdog));
}

int64_t App::ChooseProcessors() const {
  int64_t n = num_cpu_;
  std::shared_ptr<const config::SystemConfig> sys = environment_->GetSystemConfig();
  if (sys->resource_limit && sys->resource_limit->cpu.max_num_of_cpus > 0) {
    n = sys->resource_limit->cpu.max_num_of_cpus;
  }
  if (n <= 0) return runtime::UsableCores();
  // A count past what an int holds is more than can ever run: held there, not wrapped round
  // to a small one (-cpu 4294967297 is not one thread), so that the start fails as it does for
  // any count the system cannot make.
  return std::min<int64_t>(n, std::numeric_limits<int>::max());
}

// --- Setup and Run ---

bool App::Setup(Callback setup, Callback start, Callback stop) {
  env::Env& env = *environment_;
  if (env.ISServiceMode) return true;
  num_cpu_ = ChooseProcessors();
  if (num_cpu_ != runtime::Processors()) {
    // The threads were started from the system sections of the main file; a setting that
    // only the full load changed takes effect at the next start.
    log::Warnf("using %v processor threads, the configuration asks for %v from the next start",
               runtime::Processors(), num_cpu_);
  }
  std::shared_ptr<const config::SystemConfig> sys = env.GetSystemConfig();
  if (sys->resource_limit && !sys->resource_limit->cpu.affinity_list.empty()) {
    if (Error err = wrapper::taskset::SetCPUAffinityList(::getpid(),
                                                         sys->resource_limit->cpu.affinity_list)) {
      log::Errorf("%v", err);
    }
  }
  // Known since the start-up, which ends when it cannot be found.
  Result<std::string> data_dir = env.GetDataDir();
  if (!data_dir) throw Panic(data_dir.error());
  log::Infof("initializing %s, pid: %v", env.GetAppName(), ::getpid());
  log::Infof("using data: %s", *data_dir);
  log::Infof("using config: %s", env.GetConfigFile());

  std::optional<daemon::Context> background;
  if (env.IsDaemonMode) {
    log::Tracef("%s enter daemon mode", env.GetAppName());
    background.emplace();
    if (!pid_file_.empty()) {
      background->PidFileName = pid_file_;
      background->PidFilePerm = 0644;
    }
    Result<std::optional<pid_t>> child = background->Reborn();
    if (!child) throw Panic("failed to enter background mode", child.error());
    if (child->has_value()) {
      PrintText(format::Sprintf("[%s] started in background, pid: %v\n", env.GetAppCapitalName(),
                                **child));
      return false;
    }
  }

  // Counters that began again at 1 would repeat what earlier runs sent: a file that cannot be
  // loaded ends the start (and stays as it is for the user to look at).
  if (Error err = util::RestorePersistID(*data_dir)) throw Panic(err);
  RunList(global::GetFuncBeforeSetup(), "func");
  if (setup) setup();
  RunList(global::GetFuncAfterSetup(), "func");
  start_ = std::move(start);
  stop_ = std::move(stop);
  if (background) {
    // The child's hold on the pid file ends here; a file that cannot be removed stays.
    if (Error err = background->Release()) log::Errorf("%v", err);
  }
  return true;
}

void App::Run() {
  env::Env& env = *environment_;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) throw Panic("failed to read the working directory");
  std::string name = env.GetAppLowercaseName();
  if (std::optional<std::string> custom = process::Getenv("SERVICE_NAME")) {
    name = Trim(*custom);
    if (env.IsDebug) log::Debugf("customized service name: %s", name);
  }
  service::Config cfg{.Name = name,
                      .DisplayName = env.GetAppName(),
                      .Description = env.GetAppDesc(),
                      .UserName = Trim(*options_.service_user),
                      .WorkingDirectory = cwd};
  Result<std::unique_ptr<service::Service>> svc = service::New(this, cfg, service_settings_);
  if (!svc) throw Panic(svc.error());
  svc_ = std::move(*svc);

  if (env.ISServiceMode) {
    disable_verbose_ = true;
    if (Error err = svc_->Control(*options_.service)) {
      throw Panic(err);
    }
    PrintText("Success\n");
    return;
  }
  if (Error err = svc_->Run()) log::Errorf("%v", err);
}

}  // namespace qx::framework
