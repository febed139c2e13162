#include "main/dispatch.h"

#include "main/dsl_file.h"
#include "main/options.h"
#include "main/run_exit.h"
#include "main/run_loader.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "runner/suite.h"

namespace qx::main {

void DispatchRun(const domain::AppConfig& app) {
  const LoaderOptions options = CurrentLoaderOptions();
  if (!options.run.empty()) {
    log::Debugf("running DSL based requests from %s", options.run);
    const int code = RunDSLFile(app, options.run);
    if (code != 0 || !options.mixed) ExitRun(code);
  }
  if (!app.requests.empty()) {
    log::Debugf("running YAML based requests");
    domain::LoaderConfig set = app.MainRequestSet();
    const int code = RunLoaderConfig(set);
    if (code != 0 || !options.mixed) ExitRun(code);
  }
  if (!app.tests.empty()) {
    log::Debugf("running test suite");
    const runner::RunHooks hooks{.run_dsl_file = RunDSLFile, .run_loader_config = RunLoaderConfig};
    if (!runner::StartRunner(app, hooks)) ExitRun(1);
  }
  ExitRun(0);
}

void StartApp(const domain::AppConfig& app) {
  BeginRun();
  runtime::Spawn([&app] { DispatchRun(app); });
}

}  // namespace qx::main
