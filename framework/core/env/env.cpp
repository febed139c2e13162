#include "framework/core/env/env.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "framework/core/config/files.h"
#include "framework/core/config/mask.h"
#include "framework/core/config/watch.h"
#include "framework/core/env/env_state.h"
#include "framework/core/env/node_dir.h"
#include "framework/core/errors/errors.h"
#include "framework/core/util/files.h"
#include "framework/core/util/json.h"
#include "framework/core/util/net/interfaces.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/time.h"
#include "framework/lib/conftree/plain_form.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/time.h"

namespace qx::env {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using conftree::Any;

namespace {

// Taken while the program starts, before main runs (no virtual clock can be installed yet,
// so this is the real wall time).
const Clock::time_point kStartTime = runtime::WallNow();

std::string Trimmed(std::string_view s) { return std::string(TrimSpaces(s)); }

std::string Short(std::string_view s) {
  std::string t = Trimmed(s);
  return t.size() > 12 ? t.substr(0, 12) : t;
}

// RFC 3339 after trimming; the zero time when the text does not parse.
Clock::time_point ParseRFC3339(std::string_view text) {
  Result<util::Time> t = util::Time::Parse(Trimmed(text));
  return t ? t->time_point() : Clock::time_point{};
}

void PutIfSet(value::Map& m, std::string_view key, const std::string& v) {
  if (!v.empty()) m.Put(key, value::Value(v));
}

value::Value VersionValue(const Version& v) {
  value::Map m;
  PutIfSet(m, "number", v.number);
  PutIfSet(m, "framework_hash", v.framework_hash);
  PutIfSet(m, "vendor_hash", v.vendor_hash);
  PutIfSet(m, "build_hash", v.build_hash);
  PutIfSet(m, "build_date", v.build_date);
  PutIfSet(m, "build_number", v.build_number);
  PutIfSet(m, "eol_date", v.eol_date);
  return value::Value(std::move(m));
}

}  // namespace

// --- identity ---

std::string Version::ToJSON() const { return util::MustToJSON(VersionValue(*this)); }

std::string Application::ToJSON() const {
  value::Map m;
  PutIfSet(m, "name", name);
  value::Value v = VersionValue(version);
  if (!v.AsMap().empty()) m.Put("version", v);
  PutIfSet(m, "tagline", tagline);
  return util::MustToJSON(value::Value(std::move(m)));
}

std::string Env::GetVersion() const { return Trimmed(version); }
std::string Env::GetBuildNumber() const { return Trimmed(build_number); }
Clock::time_point Env::GetBuildDate() const { return ParseRFC3339(build_date); }
Clock::time_point Env::GetEOLDate() const { return ParseRFC3339(eol_date); }
std::string Env::GetLastCommitHash() const { return Short(commit); }
std::string Env::GetLastFrameworkCommitHash() const { return Short(framework_commit); }
std::string Env::GetLastFrameworkVendorCommitHash() const { return Short(framework_vendor_commit); }

Version Env::GetVersionInfo() const {
  return Version{GetVersion(),     framework_commit, framework_vendor_commit, commit, build_date,
                 GetBuildNumber(), eol_date};
}

Application Env::GetApplicationInfo() const {
  return Application{name, GetVersionInfo(), description};
}

Clock::time_point Env::GetStartTime() { return kStartTime; }

// --- configuration ---

Env& Env::SetConfigFile(std::string path) {
  config_file_ = std::move(path);
  return *this;
}

std::shared_ptr<const config::SystemConfig> Env::GetSystemConfig() const {
  std::lock_guard lock(sys_mu_);
  return sys_;
}

void Env::SetSystemConfig(config::SystemConfig sys) {
  auto next = std::make_shared<const config::SystemConfig>(std::move(sys));
  std::lock_guard lock(sys_mu_);
  sys_ = std::move(next);
}

Error Env::InitPaths(std::string_view path, const util::InterfaceSource& interfaces) {
  config::SystemConfig sys;
  if (Result<util::PublishDevice> dev = util::GetPublishNetworkDeviceInfo("", interfaces)) {
    sys.node.ip = dev->ip;
  }
  sys.configs.panic_on_config_error = !IgnoreOnConfigMissing;
  KeepStartTree(std::nullopt);
  if (util::FileExists(path)) {
    Result<config::LoadedFile> loaded = config::LoadFileNotingOptions(path);
    if (!loaded) {
      SetSystemConfig(std::move(sys));
      return NewError(
          format::Sprintf("error loading confiuration file: %v, %v", path, loaded.error()),
          loaded.error());
    }
    Error err = loaded->tree.Unpack(&sys);
    SetSystemConfig(std::move(sys));
    if (!loaded->uses_options) KeepStartTree(StartTree{std::string(path), loaded->tree});
    return err;
  }
  SetSystemConfig(std::move(sys));
  if (IgnoreOnConfigMissing) return Error();
  return errors::Errorf("config file %v not found", path);
}

Error Env::ChooseWorkingDir(config::SystemConfig& sys) {
  QX_ASSIGN_OR_RETURN(NodeDirs dirs, FindWorkingDir(sys, lower_name, IsDebug));
  std::lock_guard lock(dir_mu_);
  if (data_dir_.empty()) {
    data_dir_ = dirs.data;
    log_dir_ = dirs.log;
  }
  return Error();
}

void Env::KeepStartTree(std::optional<StartTree> tree) {
  std::lock_guard lock(detail::LoadLock());
  start_tree_ = std::move(tree);
}

Env::LoadError Env::LoadEnvFromConfigFile(const std::string& path) {
  std::lock_guard load_lock(detail::LoadLock());
  log::Debugf("loading config file:%s", path);
  // The first load of the file InitPaths read takes its tree; any later one reads the file.
  std::optional<StartTree> kept = std::exchange(start_tree_, std::nullopt);
  Result<config::Config> tree = kept && kept->path == path
                                    ? Result<config::Config>(std::move(kept->tree))
                                    : config::LoadFile(path);
  kept.reset();
  if (!tree) return {tree.error(), true};

  config::SystemConfig sys;
  if (Error err = tree->Unpack(&sys)) return {err, true};
  std::shared_ptr<const config::SystemConfig> old = GetSystemConfig();
  if (old) {
    sys.web.network.SetEffectiveBinding(old->web.network.effective_binding);
    sys.api.network.SetEffectiveBinding(old->api.network.effective_binding);
    // The node the process took stays its node: a new scan of the node directories would find
    // the process's own lock in it and, with several instances allowed, move the process's id
    // to another (or a new) node while it goes on using the first one's directories.
    if (sys.node.id.empty()) sys.node.id = old->node.id;
  }
  if (Error err = ChooseWorkingDir(sys)) return {err, true};
  config_file_ = path;
  const bool fatal_dir = sys.configs.panic_on_config_error;
  const config::ConfigsConfig configs = sys.configs;
  const std::string configs_dir = sys.path.configs;
  SetSystemConfig(std::move(sys));

  config::Config merged = *tree;
  if (!configs_dir.empty()) {
    std::string dir = util::TryGetFileAbsPath(configs_dir, true);
    // One filter for the `ignored_path` list, replaced at each load.
    config::SetNamedPathFilter("ignored_path",
                               configs.ignored_path.empty()
                                   ? config::PathFilter()
                                   : config::GenerateWildcardPathFilter(configs.ignored_path));
    log::Debugf("loading configs from: %s", dir);
    if (util::FileExists(dir)) {
      Result<config::Config> dir_tree = config::LoadPath(dir);
      Error err = dir_tree ? merged.Merge(*dir_tree) : dir_tree.error();
      if (err) return {err, fatal_dir};
      if (IsDebug && log::Enabled(log::Level::kTrace)) {
        if (Result<Any> plain = dir_tree->tree()->Reify()) {
          log::Tracef("configs dir tree:\n%s", config::MaskedJSON(*plain, true));
        }
        if (Result<Any> plain = merged.tree()->Reify()) {
          log::Tracef("merged config tree:\n%s", config::MaskedJSON(*plain, true));
        }
      }
    }
  }
  // The merged tree must read as plain values (every reference resolves) before it is
  // published; the check answers what unpacking it into a map would, without the map.
  if (Error err = conftree::CheckPlainForm(*merged.tree(), config::UnpackOptions())) {
    return {err, fatal_dir};
  }
  detail::Publish(merged);
  return {};
}

Env::LoadError Env::LoadConfig() {
  std::string first = config_file_.empty() ? "./" + lower_name + ".yml" : config_file_;
  first = util::TryGetFileAbsPath(first, true);
  if (util::FileExists(first)) return LoadEnvFromConfigFile(first);
  std::string file = lower_name + ".yml";
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  for (const std::string& dir : {cwd, util::ExecutableDir()}) {
    if (dir.empty()) continue;
    std::string candidate = util::JoinPath({dir, file});
    if (!util::FileExists(candidate)) continue;
    log::Warnf("default config missing, but found in %v", candidate);
    return LoadEnvFromConfigFile(candidate);
  }
  if (IgnoreOnConfigMissing) return {};
  return {errors::Errorf("config not found: %s", first), false};
}

Error Env::Init() {
  if (initialised_) return Error();
  initialised_ = true;
  LoadError load = LoadConfig();
  std::shared_ptr<const config::SystemConfig> sys = GetSystemConfig();
  if (load.err && (load.fatal || sys->configs.panic_on_config_error)) return load.err;

  if (sys->configs.auto_reload) {
    if (!ISServiceMode) log::Infof("configuration auto reload enabled");
    std::string dir = util::TryGetFileAbsPath(sys->path.configs, true);
    if (Result<std::string> abs = util::AbsPath(dir)) dir = *abs;
    if (!util::FileExists(dir)) {
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (ec) {
        return errors::Errorf("failed to create config dir: %v, %v", dir, ec.message());
      }
      ::chmod(dir.c_str(), 0755);
    }
    // A directory made just now is watched too, so that files put into it later are seen.
    if (runtime::InTask()) {
      if (!ISServiceMode) log::Infof("watching config: %s", dir);
      config::EnableWatcher(dir);
      config::EnableWatcher(config_file_);
    } else {
      log::Warnf("configuration watching needs the runtime; not watching");
    }
  }
  if (!sys->configs.valid_config_extensions.empty()) {
    config::SetValidExtension(sys->configs.valid_config_extensions);
  }
  if (IsDebug) log::Debugf("%s", DumpMasked());
  return Error();
}

Error Env::RefreshConfig() {
  std::lock_guard lock(detail::RefreshLock());
  return LoadEnvFromConfigFile(config_file_).err;
}

void Env::ReloadOnRemoveOrRename(const std::shared_ptr<Env>& self) {
  std::weak_ptr<Env> weak = self;
  config::NotifyOnConfigChange([weak](const std::string& name, uint32_t op, const std::string&) {
    if (!(op & (fswatch::kRemove | fswatch::kRename))) return;
    std::shared_ptr<Env> env = weak.lock();
    if (!env) return;
    log::Infof("config file [%v] removed, reload config", name);
    if (Error err = env->RefreshConfig()) log::Errorf("failed to reload config: %v", err);
  });
}

// --- directories ---

Result<std::string> Env::GetDataDir() {
  {
    std::lock_guard lock(dir_mu_);
    if (!data_dir_.empty()) return data_dir_;
  }
  config::SystemConfig sys = *GetSystemConfig();
  QX_RETURN_IF_ERROR(ChooseWorkingDir(sys));
  SetSystemConfig(std::move(sys));
  std::lock_guard lock(dir_mu_);
  return data_dir_;
}

Result<std::string> Env::GetLogDir() {
  QX_RETURN_IF_ERROR(GetDataDir().error());
  std::lock_guard lock(dir_mu_);
  return log_dir_;
}

std::string Env::GetConfigDir() const {
  const std::string& dir = GetSystemConfig()->path.configs;
  Result<std::string> abs = util::AbsPath(dir);
  if (abs && util::FileExists(*abs)) return *abs;
  return dir;
}

std::string Env::GetPluginDir() {
  if (plugin_dir_.empty()) {
    plugin_dir_ = GetSystemConfig()->path.plugins;
    if (plugin_dir_.empty()) plugin_dir_ = "./plugins";
  }
  return plugin_dir_;
}

Result<std::string> Env::GetInstanceID() const {
  const std::string& id = GetSystemConfig()->node.id;
  if (id.empty()) return errors::New("invalid instance");
  return id;
}

void Env::CheckSetup() {
  if (!setup_allowed_) return;
  Result<std::string> dir = GetDataDir();
  setup_required_ = dir && !util::FileExists(util::JoinPath({*dir, ".setup_lock"}));
}

std::string Env::DumpMasked() const {
  conftree::AnyMap m;
  m.Set("name", name);
  m.Set("description", description);
  m.Set("version", version);
  m.Set("commit", commit);
  m.Set("build_date", build_date);
  m.Set("build_number", build_number);
  m.Set("eol_date", eol_date);
  m.Set("config_file", config_file_);
  m.Set("is_debug", IsDebug);
  m.Set("is_daemon_mode", IsDaemonMode);
  m.Set("is_service_mode", ISServiceMode);
  Result<Any> sys = conftree::ToAny(*GetSystemConfig());
  if (sys) m.Set("system_config", *sys);
  return config::MaskedJSON(Any(std::move(m)), true);
}

// --- making an Env ---

EnvPtr NewEnv(std::string_view name, std::string_view desc, std::string_view version,
              std::string_view build_number, std::string_view commit, std::string_view build_date,
              std::string_view eol_date, std::string_view header, std::string_view footer) {
  auto env = std::make_shared<Env>();
  env->name = Trimmed(name);
  env->upper_name = util::ToUpper(env->name);
  env->lower_name = util::ToLower(env->name);
  env->description = Trimmed(desc);
  env->version = Trimmed(version);
  env->commit = Trimmed(commit);
  env->framework_commit = std::string(kFrameworkCommit);
  env->framework_vendor_commit = std::string(kFrameworkVendorCommit);
  env->build_number = std::string(build_number);
  env->build_date = std::string(build_date);
  env->eol_date = std::string(eol_date);
  env->header = std::string(header);
  env->footer = std::string(footer);
  return env;
}

EnvPtr EmptyEnv() {
  auto env = std::make_shared<Env>();
  config::SystemConfig sys;
  std::error_code ec;
  std::string tmp = fs::temp_directory_path(ec).string();
  if (tmp.empty()) tmp = "/tmp";
  sys.path.data = tmp;
  sys.path.logs = tmp;
  sys.log.disable_file_output = true;
  sys.log.level = "info";
  sys.configs.panic_on_config_error = false;
  env->SetSystemConfig(std::move(sys));
  return env;
}

}  // namespace qx::env
