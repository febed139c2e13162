// `Env`: the application's identity, its loaded system configuration and its node directories.
//
//   auto env = env::NewEnv("quorlix", "load generator", "1.0.0", "7", commit, date, eol,
//                          header, footer);
//   env->SetConfigFile("quorlix.yml");
//   if (qx::Error err = env->InitPaths(env->GetConfigFile())) ...
//   if (qx::Error err = env->Init()) ...          // loads, watches, picks the node directories
//   std::string data = env->GetDataDir();          // data/quorlix/nodes/<id>
//
// Contract:
//   - Loading: `Init` looks for the main file (the configured one, then "<name>.yml" in the
//     working directory, then beside the executable; the latter two with the warning "default
//     config missing, but found in %v"), loads it (config/files.h), takes the system sections
//     from the main file alone, merges every file under the `configs` directory into the main
//     tree (lists appended) and publishes that tree (`ParseConfig`, `GetModuleConfig`).
//     `RefreshConfig` loads the current main file again.
//   - Errors: a main file that cannot be read, parsed or unpacked, an invalid lock file in a
//     node directory, the instance limit and an unreadable ".meta" are start-up failures: the
//     calls return them as errors (never end the process themselves). A failing configurations
//     directory is one only while `panic_on_config_error` is on.
//   - Node directories: data and log directory are `path.data` / `path.logs` joined with the
//     lower-case name, "nodes" and the node id. Without a configured id the existing node
//     directories are scanned in name order: one with no ".lock", an empty one, or one naming
//     a process that is gone is taken (its lock removed); ".meta" ("<id>,<name>") keeps the
//     node's name across starts.
//   - Secrets: dumps of configuration (debug log) mask every key naming a password, secret or
//     token (config/mask.h).
//   - Concurrency: loading holds the loading lock; `RefreshConfig` also its own. The
//     SystemConfig is replaced whole (`GetSystemConfig` returns a shared snapshot); the run
//     state is atomic. Identity getters are safe from any thread.
//
// Process-wide state of this package (env_state.cpp): the process start time, the global main
// configuration tree, the module and plugin tables, the health table and the two load locks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/config/config.h"
#include "framework/core/config/system_config.h"
#include "framework/core/util/net/interfaces.h"
#include "platform/base/result.h"

namespace qx::env {

// The framework's own commit, reported by GetLastFrameworkCommitHash.
inline constexpr std::string_view kFrameworkCommit = "2f0c6d1e8a4b93c57d1f0e2a6b8c4d9e7f1a3b5c";
inline constexpr std::string_view kFrameworkVendorCommit = "N/A";

// Run states (UpdateState / GetState).
inline constexpr int32_t kRunning = 0;
inline constexpr int32_t kStopping = 1;
inline constexpr int32_t kStopped = 2;

// JSON forms of the identity (empty values left out).
struct Version {
  std::string number;
  std::string framework_hash;
  std::string vendor_hash;
  std::string build_hash;
  std::string build_date;
  std::string build_number;
  std::string eol_date;
  std::string ToJSON() const;
};
struct Application {
  std::string name;
  Version version;
  std::string tagline;
  std::string ToJSON() const;
};

enum class HealthType : int { kGreen = 1, kYellow = 2, kRed = 3, kUnavailable = 4 };
// "green", "yellow", "red", "unavailable"; any other value "unknown".
std::string_view HealthText(int health);

class Env {
 public:
  // Identity as NewEnv makes it.
  std::string name;
  std::string upper_name;
  std::string lower_name;
  std::string description;
  std::string version;
  std::string framework_commit;
  std::string framework_vendor_commit;
  std::string commit;
  std::string build_date;
  std::string build_number;
  std::string eol_date;
  std::string header;
  std::string footer;

  bool IsDebug = false;
  bool IsDaemonMode = false;
  bool ISServiceMode = false;
  std::string LoggingLevel;
  bool IgnoreOnConfigMissing = false;

  // --- identity ---
  const std::string& GetAppName() const { return name; }
  const std::string& GetAppCapitalName() const { return upper_name; }
  const std::string& GetAppLowercaseName() const { return lower_name; }
  const std::string& GetAppDesc() const { return description; }
  std::string GetVersion() const;
  std::string GetBuildNumber() const;
  // RFC 3339 after trimming; the zero time when the text does not parse.
  std::chrono::system_clock::time_point GetBuildDate() const;
  std::chrono::system_clock::time_point GetEOLDate() const;
  // The first 12 characters of the trimmed commit texts.
  std::string GetLastCommitHash() const;
  std::string GetLastFrameworkCommitHash() const;
  std::string GetLastFrameworkVendorCommitHash() const;
  Version GetVersionInfo() const;
  Application GetApplicationInfo() const;
  // The terminal header unchanged, "[NAME] <description>\n", then "[NAME] <version>#<build>,
  // <build date>, <end-of-life date>, <commit>, <framework commit>, <vendor commit>" (dates as
  // messages.h shows them, commits cut to 12 characters); the caller adds the line end.
  std::string GetWelcomeMessage() const;
  // "[NAME] <version>, uptime: <time since GetStartTime>\n\n" followed by the footer, which
  // is left out in background mode (IsDaemonMode); the caller adds the line end. The uptime
  // reads like 1h2m3.5s or 41.2s, below a second 850ms.
  std::string GetGoodbyeMessage() const;
  // The process start time (UTC, taken when the program starts).
  static std::chrono::system_clock::time_point GetStartTime();

  // --- configuration ---
  const std::string& GetConfigFile() const { return config_file_; }
  Env& SetConfigFile(std::string path);
  // The current system configuration (never null; replaced whole by a load).
  std::shared_ptr<const config::SystemConfig> GetSystemConfig() const;
  // Replaces the system configuration (used by the loads and by tests).
  void SetSystemConfig(config::SystemConfig sys);

  // Resets the system configuration to the built-in defaults, with `node.ip` the address of
  // the first publishable network device of `interfaces` (empty when none), and unpacks
  // `path` over it when that exists.
  // Errors: "error loading confiuration file: %v, %v", the unpack error, "config file %v not found"
  // (unless IgnoreOnConfigMissing).
  Error InitPaths(std::string_view path,
                  const util::InterfaceSource& interfaces = util::SystemInterfaces);
  // Loads the configuration, enables watching (configs.auto_reload) and sets the watcher's
  // extensions; runs once (a second call returns no error at once). A start-up failure comes
  // back as the error.
  Error Init();
  // Loads the current main file again (a watched file removed or renamed).
  Error RefreshConfig();
  // Registers a change callback that calls RefreshConfig when a watched file is removed or
  // renamed; a failed reload is logged at error level and watching goes on.
  void ReloadOnRemoveOrRename(const std::shared_ptr<Env>& self);

  // --- directories ---
  // The node's data / log directories, chosen on first use and kept.
  Result<std::string> GetDataDir();
  Result<std::string> GetLogDir();
  // `path.configs` made absolute when that exists, else as written.
  std::string GetConfigDir() const;
  // `path.plugins`, or "./plugins" when empty; remembered.
  std::string GetPluginDir();
  // `node.id`; "invalid instance" when empty.
  Result<std::string> GetInstanceID() const;

  // --- run state, health, setup ---
  void UpdateState(int32_t state) { state_.store(state, std::memory_order_release); }
  int32_t GetState() const { return state_.load(std::memory_order_acquire); }
  void EnableSetup(bool on) { setup_allowed_ = on; }
  void CheckSetup();
  bool SetupRequired() const { return setup_required_; }

  // The Env's public fields and its system configuration as indented JSON, secrets masked.
  std::string DumpMasked() const;

 private:
  // A load's error and whether it ends the start-up whatever panic_on_config_error says.
  struct LoadError {
    Error err;
    bool fatal = false;
  };
  LoadError LoadConfig();
  LoadError LoadEnvFromConfigFile(const std::string& path);
  // Chooses the node directories of `sys` and keeps the first result.
  Error ChooseWorkingDir(config::SystemConfig& sys);
  // The main file's tree as InitPaths loaded it, when no option registered later could
  // change it (config::LoadedFile): the first full load of the same path takes it instead of
  // parsing the file again. Guarded by the loading lock.
  struct StartTree {
    std::string path;
    config::Config tree;
  };
  void KeepStartTree(std::optional<StartTree> tree);

  std::string config_file_;
  std::optional<StartTree> start_tree_;
  mutable std::mutex sys_mu_;
  std::shared_ptr<const config::SystemConfig> sys_ = std::make_shared<const config::SystemConfig>();
  bool initialised_ = false;
  std::mutex dir_mu_;
  std::string data_dir_;
  std::string log_dir_;
  std::string plugin_dir_;
  bool setup_allowed_ = false;
  bool setup_required_ = false;
  std::atomic<int32_t> state_{kRunning};
};

using EnvPtr = std::shared_ptr<Env>;

// A new Env: the name trimmed with its upper- and lower-case forms; description, version and
// commit trimmed; the framework commits set; the rest as given.
EnvPtr NewEnv(std::string_view name, std::string_view desc, std::string_view version,
              std::string_view build_number, std::string_view commit, std::string_view build_date,
              std::string_view eol_date, std::string_view header, std::string_view footer);
// An Env with no identity and built-in settings: data and log directories under the system's
// temporary directory, file output off, level "info", `panic_on_config_error` off.
EnvPtr EmptyEnv();

// --- the global main configuration tree (published by the loads) ---

// The published tree; null before a main file has been loaded.
std::optional<config::Config> GetMainConfig();
// ParseConfigSection on the published tree ("cfg is nil" when there is none).
template <class T>
Result<bool> ParseConfig(std::string_view key, T* record);
// The sub-tree at the dotted key unpacked into `record`: (false, no error) when missing,
// (true, the unpack error) otherwise. Traces the parsed record with secrets masked.
template <class T>
Result<bool> ParseConfigSection(const std::optional<config::Config>& cfg, std::string_view key,
                                T* record);
// The entry of the module / plugin table named by the lower-case form of `name`.
std::optional<config::Config> GetModuleConfig(std::string_view name);
std::optional<config::Config> GetPluginConfig(std::string_view name);
// The published tree as JSON, references left unresolved.
Result<std::string> GetConfigAsJSON();
// A file's text and the error met while reading or rendering it.
struct ConfigContents {
  std::string text;
  Error error;
};
// The file's text, rendered from the published tree's variables when it holds "$[[". A read
// error gives an empty text; when the variables cannot be built, or the text does not render,
// the text comes back as read, unrendered, beside the error.
ConfigContents LoadConfigContents(std::string_view path);
// The process environment variable named by `key`, its upper- and lower-case forms, and the
// same with "." replaced by "_"; else (def, false).
std::pair<std::string, bool> GetConfig(std::string_view key, std::string_view def);

// --- health ---
void ReportHealth(std::string_view service, HealthType health);
// The highest value reported, 1 when none.
int GetOverallHealth();
std::map<std::string, std::string> GetServicesHealth();

// --- template definitions ---
namespace detail {
// Looks the key up; nullopt when missing (debug "config key: %s not found").
Result<std::optional<config::Config>> SectionOf(const std::optional<config::Config>& cfg,
                                                std::string_view key);
void TraceParsed(std::string_view key, const Result<conftree::Any>& plain);
}  // namespace detail

template <class T>
Result<bool> ParseConfigSection(const std::optional<config::Config>& cfg, std::string_view key,
                                T* record) {
  QX_ASSIGN_OR_RETURN(std::optional<config::Config> sub, detail::SectionOf(cfg, key));
  if (!sub) return false;
  Error err = sub->Unpack(record);
  if constexpr (conftree::Record<T>) detail::TraceParsed(key, conftree::ToAny(*record));
  if (err) return err;
  return true;
}

template <class T>
Result<bool> ParseConfig(std::string_view key, T* record) {
  return ParseConfigSection(GetMainConfig(), key, record);
}

}  // namespace qx::env
