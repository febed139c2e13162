#include "main/dsl_file.h"

#include "domain/config_error.h"
#include "framework/core/config/config.h"
#include "framework/core/env/env.h"
#include "framework/core/util/files.h"
#include "loader/redact.h"
#include "main/dsl_host.h"
#include "main/run_loader.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::main {

Result<domain::LoaderConfig> ParseDSL(const domain::AppConfig& app, std::string_view text) {
  domain::LoaderConfig set;
  set.runner = app.runner;
  set.variables = app.variables;
  QX_ASSIGN_OR_RETURN(std::string yaml, CompileDSL(text));
  // The text may hold credentials (written in the file or rendered into it from the env
  // section): they are masked as in every other log line.
  if (log::Enabled(log::Level::kDebug)) {
    log::Debugf("using config:\n%s", loader::MaskYAMLCredentials(yaml));
  }
  QX_ASSIGN_OR_RETURN(config::Config tree, config::NewConfigWithYAML(yaml, kDSLSourceName));
  QX_RETURN_IF_ERROR(tree.Unpack(&set));
  return set;
}

std::optional<int> RunDSL(const domain::AppConfig& app, std::string_view text,
                          const std::function<bool()>& stopped) {
  // A large file takes seconds to compile: not after a stop.
  if (stopped && stopped()) return std::nullopt;
  Result<domain::LoaderConfig> set = ParseDSL(app, text);
  if (!set.has_value()) return domain::RequestFileError(set.error());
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
  return RunDSL(app, contents.text, stopped);
}

}  // namespace qx::main
