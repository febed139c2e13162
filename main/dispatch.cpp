#include "main/dispatch.h"

#include <csignal>

#include "main/dsl_file.h"
#include "main/options.h"
#include "main/run_exit.h"
#include "main/run_loader.h"
#include "platform/log/log.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/signal_hub.h"
#include "runner/suite.h"

namespace qx::main {
namespace {

// Whether an interrupt or a termination request has arrived since the dispatch began. The run
// it reaches ends early with its report, and the shell's shutdown path ends the process soon
// after: nothing further may start in between, or it would send load the user asked to stop
// and lose its own report and code when the shell ends the process under it.
class StopRequests {
 public:
  StopRequests() : sig_(1) { runtime::Subscribe(sig_, {SIGINT, SIGTERM}); }
  ~StopRequests() { runtime::Unsubscribe(sig_); }
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // A quit signal is not one: it only stops the modules, and the runs go on.
  bool Seen() {
    if (!seen_) seen_ = sig_.TryRecv().has_value();
    return seen_;
  }

 private:
  runtime::Chan<int> sig_;
  bool seen_ = false;
};

}  // namespace

void DispatchRun(const domain::AppConfig& app) {
  const LoaderOptions options = CurrentLoaderOptions();
  StopRequests stop;
  if (!options.run.empty()) {
    log::Debugf("running DSL based requests from %s", options.run);
    const int code = RunDSLFile(app, options.run);
    if (code != 0 || !options.mixed || stop.Seen()) ExitRun(code);
  }
  if (!app.requests.empty()) {
    log::Debugf("running YAML based requests");
    domain::LoaderConfig set = app.MainRequestSet();
    const int code = RunLoaderConfig(set);
    if (code != 0 || !options.mixed || stop.Seen()) ExitRun(code);
  }
  if (!app.tests.empty()) {
    log::Debugf("running test suite");
    const runner::RunHooks hooks{.run_dsl_file = RunDSLFile,
                                 .run_loader_config = RunLoaderConfig,
                                 .stopping = [&stop] { return stop.Seen(); }};
    if (!runner::StartRunner(app, hooks)) ExitRun(1);
  }
  ExitRun(0);
}

void StartApp(const domain::AppConfig& app) {
  BeginRun();
  runtime::Spawn([&app] { DispatchRun(app); });
}

}  // namespace qx::main
