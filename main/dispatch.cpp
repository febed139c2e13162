#include "main/dispatch.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/dsl_file.h"
#include "main/options.h"
#include "main/run_exit.h"
#include "main/run_loader.h"
#include "main/stop_requests.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "runner/suite.h"

namespace qx::main {

void DispatchRun(domain::AppConfig& app, StopRequests& stop) {
  const LoaderOptions options = CurrentLoaderOptions();
  const std::function<bool()> stopped = [&stop] { return stop.Seen(); };
  // A run that a stop kept from starting gives no code: the process ends with 0, as the
  // shell's shutdown path would have ended it.
  if (!options.run.empty()) {
    log::Debugf("running DSL based requests from %s", options.run);
    const std::optional<int> code = RunDSLFile(app, options.run, stopped);
    if (!code || *code != 0 || !options.mixed || stop.Seen()) ExitRun(code.value_or(0));
  }
  if (!app.requests.empty()) {
    log::Debugf("running YAML based requests");
    domain::LoaderConfig set = app.TakeMainRequestSet();
    const std::optional<int> code = RunLoaderConfig(set, stopped);
    if (!code || *code != 0 || !options.mixed || stop.Seen()) ExitRun(code.value_or(0));
  }
  if (!app.tests.empty()) {
    log::Debugf("running test suite");
    const runner::RunHooks hooks{
        .run_dsl_file = [&stopped](
                            const domain::AppConfig& a,
                            const std::string& path) { return RunDSLFile(a, path, stopped); },
        .run_loader_config =
            [&stopped](domain::LoaderConfig& set) { return RunLoaderConfig(set, stopped); },
        .stopping = stopped};
    if (!runner::StartRunner(app, hooks)) ExitRun(1);
  }
  ExitRun(0);
}

void StartApp(domain::AppConfig& app) {
  // Subscribed before the dispatch is begun, so that a signal from here on reaches it even
  // when it comes before any run has subscribed (the shell's shutdown path leaves a begun
  // dispatch its grace to end the process).
  auto stop = std::make_shared<StopRequests>();
  BeginRun();
  runtime::Spawn([&app, stop] { DispatchRun(app, *stop); });
}

}  // namespace qx::main
