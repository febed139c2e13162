// The test suite: each test directory's request file run as one load run, with the
// directory's gateway process started before and stopped after it, and one summary line per
// test at the end.
//
//   RunHooks hooks{.run_dsl_file = RunDSLFile, .run_loader_config = RunLoaderConfig};
//   bool all_passed = StartRunner(app, hooks);   // false: the program exits with 1
//
// Contract:
//   - Tests run in list order, each after a pause of 1 second (RunTest, test_run.h). A test
//     that cannot be run is "ABORTED" with the error's text (logged at debug level as "failed
//     to run test, error: %+v"); one whose run gives an exit code other than 0 is "FAILED";
//     otherwise "SUCCESS". The suite goes on after any of these.
//   - Once hooks.stopping says so (an interrupt or a termination request ended the run of a
//     test early, or came before it began to send), no further test starts: each is "ABORTED"
//     with kErrNotRun's text, as is the test whose run the stop kept from starting, and the
//     summary follows at once.
//   - After the last test one info line per test, in test order:
//       "[%s][TEST][%s] [%s] duration: %d(ms)"
//     with the moment the run ended ("YYYY-MM-DD hh:mm:ss", local time; an aborted test shows
//     "0001-01-01 00:00:00"), the status ("ABORTED (<text>)" for an aborted one), the test's
//     path as configured and the run's duration. Then the log is flushed.
//   - Run failures: a request file that cannot be found, or, while `panic_on_config_error` is
//     on, read or unpacked, and a text whose "$[[" has no closing "]]", raise qx::Panic with
//     the error's text; the caller (the program's run task) logs it and ends the process with
//     status 1. A gateway that runs is stopped while the Panic unwinds. With
//     `panic_on_config_error` off such a file is logged at error level and its run gives 1.
//   - Process-wide state: the live gateway slot (gateway.h); StartRunner registers
//     StopLiveGateway as a shutdown callback once.
// Runs on a task (the program's run task), one test at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "domain/config.h"
#include "platform/base/error.h"

namespace qx::runner {

// The two load runs the suite needs from the program.
struct RunHooks {
  // Runs one DSL request file (`path` as found in the test directory, absolute); gives the
  // run's exit code, or none when a stop kept the run from starting (the test is then not
  // run: kErrNotRun). A run failure ends the process itself (never returns).
  std::function<std::optional<int>(const domain::AppConfig&, const std::string& path)> run_dsl_file;
  // Prepares (Init) and runs one request set; gives its exit code, or none as above
  // (runLoaderConfig).
  std::function<std::optional<int>(domain::LoaderConfig&)> run_loader_config;
  // True once the program is ending, so that no further test starts (and a gateway's probe
  // ends); empty: never.
  std::function<bool()> stopping;
};

// The abort reason of a test that was not started because the program is ending.
extern const Error kErrNotRun;

// The outcome of one test's run.
struct TestResult {
  bool failed = false;
  std::chrono::system_clock::time_point time;  // when the run ended
  int64_t duration_in_ms = 0;
  Error error;  // set by nothing
};

// The summary of one test.
struct TestMsg {
  std::chrono::system_clock::time_point time;  // zero for an aborted test
  std::string path;                            // the test directory as configured
  std::string status;                          // "SUCCESS", "FAILED" or "ABORTED"
  std::string abort_msg;
  int64_t duration_in_ms = 0;
};

// The summary line of one test (without the logger's prefix).
std::string SummaryLine(const TestMsg& msg);

// The suite over app.tests; true when every test ended "SUCCESS" (no tests: true).
bool StartRunner(const domain::AppConfig& app, const RunHooks& hooks);

// Runs a YAML request file: the path resolved (working directory, then beside the executable),
// the text read and rendered from the env values (the main configuration's `env`, then the
// file's own `env`, then the process environment, each overriding the one before), unpacked
// over the main configuration's runner section and variables, then hooks.run_loader_config.
// Gives the exit code (none: not run, see RunHooks); failures as in the contract above.
std::optional<int> RunYAMLFile(const domain::AppConfig& app, const std::string& path,
                               const RunHooks& hooks);

}  // namespace qx::runner
