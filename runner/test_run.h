// One test of the suite: its request file found, its gateway started and probed, the file
// run, the gateway stopped.
//
//   Result<TestResult> r = RunTest(app, "tests/login", false, hooks);
//   if (!r) ... "ABORTED" with r.error()   // else r->failed: "FAILED" or "SUCCESS"
//
// Contract:
//   - An empty test directory (an entry without `path`) is the error kNoTestPath.
//   - The request file is "quorlix.dsl" in the directory when it exists, else "quorlix.yml";
//     neither: "no quorlix test file found under %s, expected a quorlix.dsl or quorlix.yml".
//   - With a "gateway.yml" in the directory the gateway command is the `env` entry
//     QX_GATEWAY_CMD made absolute against the working directory (missing or empty: "invalid
//     QX_GATEWAY_CMD, cannot find gateway"); it runs with one "KEY=VALUE" per `env` entry and
//     "SILENT_GREETINGS=1" as its whole environment (logged by names only: the values may be
//     secrets) and is probed on the file's addresses (gateway.h). Its errors are the test's.
//   - When hooks.stopping holds once the gateway is up (or its probe ended early, as it does
//     then), the file is not run: kErrNotRun; so too when the run hook gives no code.
//   - The gateway is stopped on every way out once it runs, a run failure's Panic included;
//     the result's time and duration cover the run alone.
//   - `compress` is accepted and not read.
#pragma once

#include <string>
#include <string_view>

#include "domain/config.h"
#include "platform/base/result.h"
#include "runner/gateway.h"
#include "runner/suite.h"

namespace qx::runner {

inline constexpr std::string_view kNoTestPath =
    "the test has no path: set `path` to its test directory";

Result<TestResult> RunTest(const domain::AppConfig& app, const std::string& test_dir, bool compress,
                           const RunHooks& hooks, const GatewayTimings& timings = {});

}  // namespace qx::runner
