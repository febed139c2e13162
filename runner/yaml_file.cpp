// RunYAMLFile of suite.h: a test directory's YAML request file as one load run.
#include <optional>
#include <string>
#include <string_view>

#include "domain/config_error.h"
#include "framework/core/config/config.h"
#include "framework/core/config/files.h"
#include "framework/core/util/files.h"
#include "framework/core/util/mapstr.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/process/environ.h"
#include "runner/suite.h"

namespace qx::runner {

namespace {

// The env values the file is rendered from, later ones overriding earlier ones: the main
// configuration's `env`, the file's own `env`, the process environment.
util::MapStr RenderVariables(const domain::AppConfig& app, std::string_view text) {
  util::MapStr env;
  for (const auto& [k, v] : app.env) env.map().Put(k, value::Value(v));
  if (Result<config::Config> own = config::NewConfigWithYAML(text, "quorlix-env")) {
    // LoadEnvVariablesFromConfig overlays part of the process environment too; the whole of
    // it comes last below, so only the file's own entries take effect from here.
    if (Result<util::MapStr> file_env = config::LoadEnvVariablesFromConfig(*own)) {
      for (const value::MapEntry& e : file_env->map()) env.map().Put(e.key, e.value);
    }
  }
  for (const std::string& entry : process::Environ()) {
    if (std::optional<process::EnvEntry> e = process::SplitEnvEntry(entry)) {
      env.map().Put(e->name, value::Value(std::string(e->value)));
    }
  }
  util::MapStr vars;
  vars.map().Put("env", env.ToValue());
  return vars;
}

}  // namespace

std::optional<int> RunYAMLFile(const domain::AppConfig& app, const std::string& path,
                               const RunHooks& hooks) {
  const std::string abs = util::TryGetFileAbsPath(path, false);
  Result<std::string> text = util::FileGetContent(abs);
  log::Infof("loading config: %s", abs);
  if (!text)
    return domain::RequestFileError(
        NewError(format::Sprintf("%v, %v", abs, text.error()), text.error()));

  Result<std::string> rendered =
      config::NestedRenderingTemplate(*text, RenderVariables(app, *text));
  if (!rendered) throw Panic(rendered.error());

  domain::LoaderConfig set;
  set.runner = app.runner;
  set.variables = app.variables;
  Result<config::Config> tree = config::NewConfigWithYAML(*rendered, "quorlix-yaml");
  if (!tree) return domain::RequestFileError(tree.error());
  if (Error err = tree->Unpack(&set)) return domain::RequestFileError(err);
  return hooks.run_loader_config(set);
}

}  // namespace qx::runner
