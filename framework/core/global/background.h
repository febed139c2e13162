// Background jobs: callbacks run now and then by one runner task.
//
//   global::RegisterBackgroundCallback({.Tag = "cleanup_bytes_buffer",
//                                       .Func = [] { pools.Clean(); },
//                                       .Interval = std::chrono::seconds(30)});
//   runtime::Spawn([] { global::RunBackgroundCallbacks(); });   // until shutdown
//
// - A pass walks the jobs in tag order. A job runs when it has never run and at least its
//   InitialDelay (its Interval when 0) has passed since the runner's start time, or when at
//   least its Interval has passed since its last run. After a pass that took less than 1 s the
//   runner sleeps 10 s (kPassPause); so a job runs at the first pass after it is due.
// - Each run goes through FuncWithTimeout with a deadline one Interval away: an unrecoverable
//   error (an exception) from a job is caught and logged, unless the Env's debug switch is on,
//   so one failing job never ends the runner. A run whose deadline has already passed (an
//   Interval of 0) does not run and logs "error on running background job: <tag>, <error>".
// - A job registered under an existing tag replaces it (its run history with it).
// - All times come from the runtime's clock (runtime::Now / Sleep), so tests drive the runner
//   with the virtual clock.
// - Concurrency: registration may come from any task; the jobs run one at a time on the
//   runner's task. A job may register jobs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/error.h"
#include "platform/runtime/time.h"

namespace qx::global {

struct BackgroundTask {
  std::string Tag;
  std::function<void()> Func;
  runtime::Duration Interval{};
  runtime::Duration InitialDelay{};  // 0: the Interval
};

// The pause after a quick pass, and what counts as quick.
inline constexpr runtime::Duration kPassPause = std::chrono::seconds(10);
inline constexpr runtime::Duration kQuickPass = std::chrono::seconds(1);
// The extra limit FuncWithTimeout puts on a callback's deadline (it does not interrupt it).
inline constexpr runtime::Duration kCallbackLimit = std::chrono::seconds(1);

// The deadline given to FuncWithTimeout had passed.
extern const Error kErrDeadlineExceeded;

// A set of jobs with their run history. The process has one (below); tests make their own.
class BackgroundJobs {
 public:
  // `start`: the time the InitialDelay counts from.
  explicit BackgroundJobs(runtime::Time start) : start_(start) {}

  void Register(BackgroundTask job);
  // One pass over the jobs (see above).
  void Pass();
  // Passes until `stopping` returns true (checked before each pass), then logs "exit
  // background tasks" at debug level.
  void Run(const std::function<bool()>& stopping);

 private:
  struct Job {
    BackgroundTask task;
    bool ran = false;
    runtime::Time last_run{};
  };
  void RunOne(Job& job);

  const runtime::Time start_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
};

// The process's jobs, counted from the process start.
void RegisterBackgroundCallback(BackgroundTask job);
// Runs the process's jobs until ShuttingDown().
void RunBackgroundCallbacks();
// True once the published Env's run state is above 0 (stopping or stopped).
bool ShuttingDown();

// Runs `fn` on the calling task unless `deadline` (or the deadline 1 s from now, whichever
// comes first) has passed: then kErrDeadlineExceeded. An exception from fn is logged at error
// level as "error: <text>" and no error is returned, unless the Env's debug switch is on (then
// it propagates). The deadline does not interrupt fn.
Error FuncWithTimeout(runtime::Time deadline, const std::function<void()>& fn);

}  // namespace qx::global
