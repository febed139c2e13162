// The interface through which the task registry hands periodic work to a scheduler.
//
// The process's default scheduler (fixed-rate, fixed-delay, one-shot and cron schedules over
// one executor task) implements it; the registry only calls it once its start switch is on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/core/task/context.h"
#include "platform/base/result.h"
#include "platform/runtime/time.h"

namespace qx::task {

// The work of a scheduled task.
using ScheduledFunc = std::function<void(const ContextPtr&)>;

// A schedule's handle.
class ScheduledTask {
 public:
  virtual ~ScheduledTask() = default;
  virtual void Cancel() = 0;
  virtual bool IsCancelled() = 0;
};
using ScheduledTaskPtr = std::shared_ptr<ScheduledTask>;

struct ScheduleOptions {
  // The wall-clock moment of the first run; none: at once.
  std::optional<runtime::WallTime> start_time;
};

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Runs `fn` every `period` from the start time on, each run in a task of its own.
  virtual Result<ScheduledTaskPtr> ScheduleAtFixedRate(ScheduledFunc fn, runtime::Duration period,
                                                       const ScheduleOptions& options) = 0;
  // Runs `fn` at the moments of the cron expression.
  virtual Result<ScheduledTaskPtr> ScheduleWithCron(ScheduledFunc fn, const std::string& expr,
                                                    const ScheduleOptions& options) = 0;
};

}  // namespace qx::task
