// One request set from preparation to exit code.
//
//   domain::LoaderConfig set = app.TakeMainRequestSet();
//   std::optional<int> code = RunLoaderConfig(set, stopped);     // 0, 1 or 2
//
// RunLoaderConfig: `Init` of the set, the options parsed again from the command line, the
// load run (startLoader, with the User-Agent of UserAgent()), then the code of its totals:
// 1 with `assert_invalid` and a failed assertion (transport errors count as such), else 2
// with `assert_error` and a transport error, else 0 (also when the run ended without a
// report). When `stopped` (may be empty) holds before the set is prepared, or once the run has
// subscribed to the signals itself (load_run.h: the run was stopped before it began to send),
// nothing runs and no code is given. A set that cannot be prepared, a command line that no longer
// parses and a failure of the run itself are run failures (RunFailure: logged, process ends with
// 1); the function then does not return. Runs on a task.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "domain/config.h"

namespace qx::main {

std::optional<int> RunLoaderConfig(domain::LoaderConfig& set,
                                   const std::function<bool()>& stopped = {});

// The application's lower-case name, version and build number joined by "/".
std::string UserAgent();

}  // namespace qx::main
