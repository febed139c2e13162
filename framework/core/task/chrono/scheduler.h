// The scheduler: turns start times and cron expressions into executor requests; the default
// scheduler of the task registry.
//
//   auto scheduler = chrono::NewDefaultTaskScheduler();    // inside runtime::Run
//   scheduler->ScheduleAtFixedRate(fn, 10s, {chrono::WithStartTime(2026, 1, 1, 9, 0, 0)});
//   scheduler->ScheduleWithCron(fn, "0 0 9 * * MON-FRI");
//
// Contract:
//   - Options adjust the SchedulerTask in order; the first failing option's error is the
//     request's error. A function that is null fails with kErrNilTask.
//   - The initial delay is the start time minus now, both taken to the whole second, and 0
//     without a start time or when the start time has passed.
//   - ScheduleWithCron ignores the start time: its runs follow the expression (see
//     trigger.h); an expression that never matches fails with kErrZeroTime, a malformed one
//     with the parser's error.
//   - Every request fails with kErrShutdown after Shutdown (see executor.h).
#pragma once

#include <cctz/time_zone.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/task/chrono/executor.h"
#include "framework/core/task/chrono/trigger.h"
#include "framework/core/task/scheduler.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/runtime/time.h"

namespace qx::task::chrono {

// One request to the scheduler, as the options leave it.
struct SchedulerTask {
  Task task;
  std::optional<runtime::WallTime> startTime;
  cctz::time_zone location = cctz::local_time_zone();

  runtime::Duration GetInitialDelay() const;
};

using Option = std::function<Error(SchedulerTask&)>;
using Options = std::vector<Option>;

// The first run at that moment (0 nanoseconds) in local time. Never fails.
Option WithStartTime(int year, int month, int day, int hour, int minute, int second);

Result<SchedulerTask> CreateSchedulerTask(Task task, const Options& options);

class SimpleTaskScheduler final : public TaskScheduler {
 public:
  explicit SimpleTaskScheduler(std::shared_ptr<TaskExecutor> executor)
      : task_executor_(std::move(executor)) {}

  bool IsShutdown() { return task_executor_->IsShutdown(); }
  Result<ScheduledTaskPtr> Schedule(Task task, const Options& options = {});
  Result<ScheduledTaskPtr> ScheduleAtFixedRate(Task task, runtime::Duration period,
                                               const Options& options = {});
  Result<ScheduledTaskPtr> ScheduleWithFixedDelay(Task task, runtime::Duration delay,
                                                  const Options& options = {});
  Result<ScheduledTaskPtr> ScheduleWithCron(Task task, const std::string& expression,
                                            const Options& options = {});
  runtime::Chan<bool> Shutdown() { return task_executor_->Shutdown(); }

  // The registry's interface: its start time becomes the start-time option.
  Result<ScheduledTaskPtr> ScheduleAtFixedRate(ScheduledFunc fn, runtime::Duration period,
                                               const ScheduleOptions& options) override;
  Result<ScheduledTaskPtr> ScheduleWithCron(ScheduledFunc fn, const std::string& expr,
                                            const ScheduleOptions& options) override;

 private:
  const std::shared_ptr<TaskExecutor> task_executor_;
};

// A scheduler over `executor`, or over a new default executor when null.
std::shared_ptr<SimpleTaskScheduler> NewSimpleTaskScheduler(
    std::shared_ptr<TaskExecutor> executor = nullptr);
std::shared_ptr<SimpleTaskScheduler> NewDefaultTaskScheduler();

}  // namespace qx::task::chrono
