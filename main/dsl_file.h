// DSL request files: from a path to a run's exit code.
//
//   std::optional<int> code = RunDSLFile(app, "load.dsl", stopped);   // the option `run`, or
//                                                                      // a test's quorlix.dsl
//
// RunDSLFile(app, path):
// 1. The path is resolved: an absolute path that exists is kept; a relative one is tried
//    against the working directory, then beside the executable. When none exists, a run
//    failure: "failed to absolutize path '%s', tried %v, but they do not exist".
// 2. The file is read with env::LoadConfigContents, which renders "$[[...]]" references from
//    the main configuration's `env` section overlaid by the process environment.
// 3. "loading config: %s" (info), then RunDSL with the text.
// RunDSL(app, text, stopped): ParseDSL, then RunLoaderConfig with `stopped`. When `stopped`
//    (may be empty) holds before the compile or during it, nothing is run and no code is
//    given; RunLoaderConfig asks it again (run_loader.h).
// ParseDSL(app, text, stopped): a LoaderConfig that starts with copies of the main
//    configuration's `runner` section and `variables`, compiled with the DSL compiler module,
//    "using config:\n%s" (debug) with the YAML, parsed under the source name "quorlix-dsl"
//    and unpacked over those copies; neither the text nor the YAML is held by then. Gives the
//    first compile, YAML or unpack error. With `stopped` the compile runs on a helper thread,
//    and once `stopped` holds the wait for it ends with kErrRunStopped (load_run.h): a large
//    file takes seconds to compile.
//
// Request-file errors (a file that cannot be read, rendered, compiled, parsed or unpacked)
// follow domain::RequestFileError: with `panic_on_config_error` on they are run failures
// (logged at error level, the process ends with 1). With it off, the error is logged at error
// level with its text and that run ends with exit code 1 without sending anything: a broken
// request file is never reported as a passing run, and inside the test suite the test then
// fails while the suite goes on. The YAML request files of the test suite follow the same rule.
//
// Runs on the dispatch task (or the suite's); a run failure never returns.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/config.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::main {

// The source name of the compiled YAML.
inline constexpr std::string_view kDSLSourceName = "quorlix-dsl";

std::optional<int> RunDSLFile(const domain::AppConfig& app, const std::string& path,
                              const std::function<bool()>& stopped = {});
std::optional<int> RunDSL(const domain::AppConfig& app, std::string text,
                          const std::function<bool()>& stopped = {});
Result<domain::LoaderConfig> ParseDSL(const domain::AppConfig& app, std::string text,
                                      const std::function<bool()>& stopped = {});

}  // namespace qx::main
