#include "framework/core/env/env_state.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "framework/core/conditions/config.h"
#include "framework/core/config/files.h"
#include "framework/core/config/mask.h"
#include "framework/core/env/env.h"
#include "framework/core/errors/errors.h"
#include "framework/core/util/files.h"
#include "framework/core/util/json.h"
#include "framework/core/util/strings.h"
#include "platform/log/log.h"
#include "platform/process/environ.h"

namespace qx::env {

namespace {

struct NameOnly {
  std::string name;
  static const conftree::FieldTable<NameOnly>& ConfigFields() {
    static const conftree::FieldTable<NameOnly> kFields{QX_CONF_FIELD(NameOnly, name)};
    return kFields;
  }
};

std::map<std::string, config::Config> TableOf(const config::Config& tree, std::string_view key) {
  std::map<std::string, config::Config> out;
  Result<config::Config> list = tree.Child(key, -1);
  if (!list || !list->IsArray()) return out;
  for (const conftree::ValuePtr& v : list->tree()->ListValues()) {
    Result<conftree::ConfigPtr> entry =
        v->ToConfig(conftree::MakeOptions(config::FrameworkOptions()));
    if (!entry) continue;
    config::Config c(*entry);
    NameOnly n;
    if (c.Unpack(&n)) n.name.clear();
    log::Tracef("%s,%v", n.name, c.Enabled(true));
    out.insert_or_assign(n.name, c);
  }
  return out;
}

struct Health {
  std::mutex mu;
  std::map<std::string, int> services;
};
Health& HealthState() {
  static Health h;
  return h;
}

}  // namespace

namespace detail {

Published& PublishedState() {
  static Published p;
  return p;
}
std::mutex& LoadLock() {
  static std::mutex mu;
  return mu;
}
std::mutex& RefreshLock() {
  static std::mutex mu;
  return mu;
}

void Publish(const config::Config& tree) {
  auto plugins = TableOf(tree, "plugins");
  auto modules = TableOf(tree, "modules");
  Published& p = PublishedState();
  std::lock_guard lock(p.mu);
  p.main = tree;
  p.plugins = std::move(plugins);
  p.modules = std::move(modules);
}

Result<std::optional<config::Config>> SectionOf(const std::optional<config::Config>& cfg,
                                                std::string_view key) {
  if (!cfg) return errors::New("cfg is nil");
  Result<config::Config> sub = cfg->Child(key, -1);
  if (!sub) {
    if (Is(sub.error(), conftree::kErrMissingField)) {
      log::Debugf("config key: %s not found", key);
      return std::optional<config::Config>();
    }
    return sub.error();
  }
  log::Tracef("found config key: %s ", key);
  return std::optional<config::Config>(*sub);
}

void TraceParsed(std::string_view key, const Result<conftree::Any>& plain) {
  if (!log::Enabled(log::Level::kTrace) || !plain) return;
  log::Tracef("parsed config: %s, %s", key, config::MaskedJSON(*plain, false));
}

}  // namespace detail

std::optional<config::Config> GetMainConfig() {
  detail::Published& p = detail::PublishedState();
  std::lock_guard lock(p.mu);
  return p.main;
}

std::optional<config::Config> GetModuleConfig(std::string_view name) {
  detail::Published& p = detail::PublishedState();
  std::lock_guard lock(p.mu);
  auto it = p.modules.find(util::ToLower(name));
  if (it == p.modules.end()) return std::nullopt;
  return it->second;
}

std::optional<config::Config> GetPluginConfig(std::string_view name) {
  detail::Published& p = detail::PublishedState();
  std::lock_guard lock(p.mu);
  auto it = p.plugins.find(util::ToLower(name));
  if (it == p.plugins.end()) return std::nullopt;
  return it->second;
}

Result<std::string> GetConfigAsJSON() {
  std::optional<config::Config> main = GetMainConfig();
  if (!main) return errors::New("cfg is nil");
  QX_ASSIGN_OR_RETURN(conftree::Any plain,
                      main->tree()->Reify({conftree::PathSep("."), conftree::WithNoResolve()}));
  return util::ToJson(conditions::FromAny(plain), false);
}

ConfigContents LoadConfigContents(std::string_view path) {
  Result<std::string> read = util::FileGetContent(path);
  if (!read) return {"", read.error()};
  ConfigContents out{std::move(*read), Error()};
  if (out.text.find("$[[") == std::string::npos) return out;
  std::optional<config::Config> main = GetMainConfig();
  Result<util::MapStr> vars =
      config::NewTemplateVariablesFromConfig(main ? *main : config::Config());
  if (!vars) {
    out.error = vars.error();
    return out;
  }
  Result<std::string> rendered = config::NestedRenderingTemplate(out.text, *vars);
  if (!rendered) {
    out.error = rendered.error();
    return out;
  }
  out.text = std::move(*rendered);
  return out;
}

std::pair<std::string, bool> GetConfig(std::string_view key, std::string_view def) {
  auto lookup = [](std::string_view k) -> std::optional<std::string> {
    for (const std::string& name : {std::string(k), util::ToUpper(k), util::ToLower(k)}) {
      if (std::optional<std::string> v = process::Getenv(name)) return v;
    }
    return std::nullopt;
  };
  if (std::optional<std::string> v = lookup(key)) return {*v, true};
  if (key.find('.') != std::string_view::npos) {
    std::string underscored(key);
    std::replace(underscored.begin(), underscored.end(), '.', '_');
    if (std::optional<std::string> v = lookup(underscored)) return {*v, true};
  }
  return {std::string(def), false};
}

void ReportHealth(std::string_view service, HealthType health) {
  Health& h = HealthState();
  std::lock_guard lock(h.mu);
  h.services[std::string(service)] = static_cast<int>(health);
}

int GetOverallHealth() {
  Health& h = HealthState();
  std::lock_guard lock(h.mu);
  int worst = 1;
  for (const auto& [name, v] : h.services) worst = std::max(worst, v);
  return worst;
}

std::map<std::string, std::string> GetServicesHealth() {
  Health& h = HealthState();
  std::lock_guard lock(h.mu);
  std::map<std::string, std::string> out;
  for (const auto& [name, v] : h.services) out[name] = std::string(HealthText(v));
  return out;
}

std::string_view HealthText(int health) {
  switch (health) {
    case 1:
      return "green";
    case 2:
      return "yellow";
    case 3:
      return "red";
    case 4:
      return "unavailable";
    default:
      return "unknown";
  }
}

}  // namespace qx::env
