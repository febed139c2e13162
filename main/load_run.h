// One load run: the warmup, the budget split over the workers, the workers, the collecting
// of their counters with the interrupt, the printed report and the optional result file.
//
//   QX_ASSIGN_OR_RETURN(LoaderOptions o, ReparseLoaderOptions());   // each run starts afresh
//   Result<std::optional<loader::LoadStats>> totals = startLoader(set, o, {});
//   if (!totals.has_value()) ...            // a run failure (the caller logs it and exits 1)
//   else if (!*totals) ...                  // ended without a report or totals: exit code 0
//
// Contract:
// - `set` must be prepared (Init); startLoader sets `metric_sample_size` to 10000 when below
//   1 and replaces `total_rounds` by a positive `total_rounds` option. A `metric_sample_size`
//   the system cannot hold fails the run: "metric_sample_size %d: the system cannot hold that
//   many samples".
// - Budget: the remaining budget is `l` less the warmup's counted requests. With `l` 0 or
//   more and nothing left: "No request to execute, exit now\n" (warning), no report, and the
//   warmup's counters as the totals (its failed assertions and transport errors decide the
//   exit code).
//   Workers: `c`, lowered to the remaining budget when `l` is set; each gets a share of at
//   least one request, in start order, the shares adding up to the budget.
// - The duration (`d`) counts from the moment the workers start to be started, for all of
//   them; once it has passed no further worker is started. Workers that cannot be started
//   (the system has no room for another task) fail the run: "cannot start worker N of M: ...",
//   once the workers already started have been stopped and collected.
//   Past the duration, exchanges in flight are waited for while answers keep coming; after a
//   wait of kRoundEndGrace (1 s), or of the longest answer time of the run when longer,
//   without one, they are ended: by their timeout when `timeout` is set, else cut short and
//   counted as transport errors.
// - Stopped before it sends its load: when env.stopped holds once the run has subscribed to
//   SIGINT and SIGTERM (a signal came before, which the run's own subscription missed), or
//   when one of them comes during the warmup (the warmup prompt included, which it ends at
//   once) or before any worker was started, the run ends with kErrRunStopped: no further
//   request, no report, no totals.
// - An interrupt or a termination request (SIGINT, SIGTERM, through the signal hub) during the
//   run interrupts it (loader/run_stop.h tells what that does to the workers and their
//   exchanges) and the report shows what was counted. A request without a timeout cannot hold
//   the report back: kRoundEndGrace (1 s) later the exchanges still in flight are cut
//   (kErrNoAnswerBeforeStop, "no answer before the run was stopped"); at a second signal
//   within that second they are cancelled instead.
// - No request counted: "Error: No statistics collected / no requests found" (error) and no
//   result, except with `no_stats`, where nothing is printed but the totals (with the
//   transport errors and failed assertions that decide the exit code) are still given.
// - Otherwise: the log is flushed, the report printed on standard output, the result file
//   written when `result_file` is set (its timestamp from runtime::WallNow(); "result file written:
//   %s\n", or the error logged as "failed to write result file %s: %v"), the log flushed again and
//   the totals given.
// - Errors: a run failure of the warmup or a worker (a request that cannot be built, the
//   warmup's "invalid request").
// Runs on a task; returns once every worker has ended.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "domain/config.h"
#include "loader/load_stats.h"
#include "main/options.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::main {

// What a run takes from its surroundings; the defaults are the process's own.
struct RunEnv {
  // User-Agent of requests without one: the application's name, version and build number.
  std::string user_agent = "quorlix";
  // Where the warmup prompt reads its line.
  int prompt_fd = 0;
  // Where the report and "result file written" go.
  std::FILE* out = stdout;
  // True once the program was asked to stop before the run subscribed to the signals itself;
  // empty: never.
  std::function<bool()> stopped;
};

// The run was stopped before it sent its load (see above).
extern const Error kErrRunStopped;

// Kept under the name the run's story and its tests know it by (the other entry points are
// PascalCase).
// NOLINTNEXTLINE(readability-identifier-naming)
Result<std::optional<loader::LoadStats>> startLoader(domain::LoaderConfig& set,
                                                     const LoaderOptions& options,
                                                     const RunEnv& env = {});

// The exit code of a run's totals: 1 with `assert_invalid` and a failed assertion (transport
// errors included), else 2 with `assert_error` and a transport error, else 0; 0 without
// totals.
int ExitCode(const domain::RunnerConfig& runner, const std::optional<loader::LoadStats>& totals);

// The RFC 3339 text of t in the process's local zone, whole seconds ("Z" for UTC).
std::string LocalTimestamp(std::chrono::system_clock::time_point t);

}  // namespace qx::main
