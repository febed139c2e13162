#include "main/dsl_file.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "domain/config_error.h"
#include "framework/core/config/config.h"
#include "framework/core/env/env.h"
#include "framework/core/util/files.h"
#include "loader/redact.h"
#include "main/dsl_host.h"
#include "main/load_run.h"
#include "main/run_loader.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"

namespace qx::main {
namespace {

// How often a wait for a compile looks whether the program was asked to stop.
constexpr auto kCompileStopPoll = std::chrono::milliseconds(20);

// CompileDSL on a helper thread: a large file takes seconds, which a stop must not wait for.
// After a stop it gives kErrRunStopped at once, and the compile runs on to its end unseen.
// The text is moved to the helper rather than copied, and let go of as soon as the compile
// is done: the compiled request set is loaded next, and the source is no part of it.
Result<std::string> CompileUnlessStopped(std::string text, const std::function<bool()>& stopped) {
  if (!stopped) return CompileDSL(text);
  struct Job {
    std::string text;
    std::optional<Result<std::string>> yaml;
    std::exception_ptr raised;  // what the compile threw, thrown again on the waiting task
    runtime::Event done;
  };
  auto job = std::make_shared<Job>();
  job->text = std::move(text);
  runtime::BlockingDetached([job] {
    try {
      job->yaml.emplace(CompileDSL(job->text));
    } catch (...) {
      job->raised = std::current_exception();
    }
    std::string().swap(job->text);
    job->done.Set();
  });
  while (!job->done.Wait(runtime::Now() + kCompileStopPoll)) {
    if (stopped()) return kErrRunStopped;
  }
  if (job->raised) std::rethrow_exception(job->raised);
  return std::move(*job->yaml);
}

// The tree of the compiled text. The YAML text is gone once the tree is built, before the
// tree is unpacked, which is when a large request set holds the most memory.
Result<config::Config> CompiledTree(std::string text, const std::function<bool()>& stopped) {
  QX_ASSIGN_OR_RETURN(std::string yaml, CompileUnlessStopped(std::move(text), stopped));
  // The text may hold credentials (written in the file or rendered into it from the env
  // section): they are masked as in every other log line.
  if (log::Enabled(log::Level::kDebug)) {
    log::Debugf("using config:\n%s", loader::MaskYAMLCredentials(yaml));
  }
  return config::NewConfigWithYAML(yaml, kDSLSourceName);
}

}  // namespace

Result<domain::LoaderConfig> ParseDSL(const domain::AppConfig& app, std::string text,
                                      const std::function<bool()>& stopped) {
  domain::LoaderConfig set;
  set.runner = app.runner;
  set.variables = app.variables;
  QX_ASSIGN_OR_RETURN(config::Config tree, CompiledTree(std::move(text), stopped));
  QX_RETURN_IF_ERROR(tree.Unpack(&set));
  return set;
}

std::optional<int> RunDSL(const domain::AppConfig& app, std::string text,
                          const std::function<bool()>& stopped) {
  // A large file takes seconds to compile: not after a stop.
  if (stopped && stopped()) return std::nullopt;
  Result<domain::LoaderConfig> set = ParseDSL(app, std::move(text), stopped);
  if (!set.has_value()) {
    if (set.error() == kErrRunStopped) return std::nullopt;
    return domain::RequestFileError(set.error());
  }
  return RunLoaderConfig(*set, stopped);
}

std::optional<int> RunDSLFile(const domain::AppConfig& app, const std::string& path,
                              const std::function<bool()>& stopped) {
  // A missing file raises: a run failure on this task.
  const std::string resolved = util::TryGetFileAbsPath(path, false);
  env::ConfigContents contents = env::LoadConfigContents(resolved);
  // The file's path goes with the error: a test suite reads many files of the same name, and
  // a file that cannot be read is reported before the "loading config" line.
  if (contents.error) {
    return domain::RequestFileError(
        NewError(format::Sprintf("%v, %v", resolved, contents.error), contents.error));
  }
  log::Infof("loading config: %s", resolved);
  return RunDSL(app, std::move(contents.text), stopped);
}

}  // namespace qx::main
