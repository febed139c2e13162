#include "main/run_loader.h"

#include "framework/core/global/registry.h"
#include "main/load_run.h"
#include "main/options.h"
#include "main/run_exit.h"

namespace qx::main {

std::string UserAgent() {
  const env::EnvPtr e = global::Env();
  return e->GetAppLowercaseName() + "/" + e->GetVersion() + "/" + e->GetBuildNumber();
}

std::optional<int> RunLoaderConfig(domain::LoaderConfig& set,
                                   const std::function<bool()>& stopped) {
  // Preparing may read large files: not after a stop.
  if (stopped && stopped()) return std::nullopt;
  if (Error err = set.Init()) RunFailure(err);
  Result<LoaderOptions> options = ReparseLoaderOptions();
  if (!options.has_value()) RunFailure(options.error());
  Result<std::optional<loader::LoadStats>> totals =
      startLoader(set, *options, RunEnv{.user_agent = UserAgent(), .stopped = stopped});
  if (!totals.has_value()) {
    if (totals.error() == kErrRunStopped) return std::nullopt;
    RunFailure(totals.error());
  }
  return ExitCode(set.runner, *totals);
}

}  // namespace qx::main
