#include "main/app_setup.h"

#include <memory>

#include "domain/config_error.h"
#include "framework/core/env/env.h"
#include "framework/core/module/module.h"
#include "framework/plugins/stats_statsd/statsd_module.h"
#include "platform/process/environ.h"

namespace qx::main {
namespace {

// One section into `record` by the rule of SetupApp's step 2.
template <class T>
void ReadSection(std::string_view key, T* record) {
  // Without a main configuration every section is missing.
  if (!env::GetMainConfig()) return;
  Result<bool> found = env::ParseConfig(key, record);
  if (!found.has_value()) domain::OnConfigError(found.error());
}

}  // namespace

void OverrideEnv(std::map<std::string, std::string>& env, const std::vector<std::string>& environ) {
  for (const std::string& entry : environ) {
    std::optional<process::EnvEntry> e = process::SplitEnvEntry(entry);
    if (!e) continue;
    auto it = env.find(std::string(e->name));
    if (it != env.end()) it->second = e->value;
  }
}

void SetupApp(domain::AppConfig* app) {
  module::RegisterUserPlugin(std::make_shared<stats_statsd::StatsDModule>());
  module::Start();

  std::map<std::string, std::string> environments;
  ReadSection("env", &environments);
  OverrideEnv(environments, process::Environ());
  std::vector<domain::Test> tests;
  ReadSection("tests", &tests);
  std::vector<domain::RequestItem> requests;
  ReadSection("requests", &requests);
  std::vector<domain::Variable> variables;
  ReadSection("variables", &variables);
  domain::RunnerConfig runner;
  ReadSection("runner", &runner);

  app->env = std::move(environments);
  app->tests = std::move(tests);
  app->requests = std::move(requests);
  app->variables = std::move(variables);
  app->runner = std::move(runner);
}

}  // namespace qx::main
