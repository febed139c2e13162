// Triggers: schedules whose next run is computed after each run, such as cron schedules.
//
//   auto trigger = chrono::CreateCronTrigger("0 */5 * * * *", cctz::local_time_zone());
//   auto tt = chrono::CreateTriggerTask(fn, executor, *trigger);
//   Result<ScheduledTaskPtr> handle = (*tt)->Schedule();   // the trigger task itself
//
// Contract:
//   - A TriggerTask asks its trigger for the next moment, queues one run on the executor for
//     it and, after each completed run, does so again: until it is cancelled, until the
//     trigger has no next moment (refused with kErrZeroTime the first time, ended quietly
//     later), until queuing fails, or until a run raises (the failure goes on to the runner).
//   - Cancel marks the schedule cancelled and cancels the queued run; it returns at once,
//     also when called from inside a run of the same schedule, and a run under way goes on
//     without queuing another.
//   - A CronTrigger's next moment follows now, or the last triggered moment when that is
//     later (so a run that starts a little early never runs twice).
//   - A schedule that ended (cancelled, no next moment, executor shut down) holds nothing of
//     itself: once its caller drops the handle, the trigger task and its function are freed.
//   - Every operation may be called from any task at once.
#pragma once

#include <cctz/time_zone.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "framework/core/task/chrono/executor.h"
#include "framework/core/task/cron/cron.h"
#include "platform/base/result.h"
#include "platform/runtime/time.h"

namespace qx::task::chrono {

// What a trigger knows of the runs so far; none until the first run ended.
struct SimpleTriggerContext {
  std::optional<runtime::WallTime> lastCompletionTime;
  std::optional<runtime::WallTime> lastExecutionTime;
  std::optional<runtime::WallTime> lastTriggeredExecutionTime;

  void Update(runtime::WallTime completion, runtime::WallTime execution,
              std::optional<runtime::WallTime> triggered) {
    lastCompletionTime = completion;
    lastExecutionTime = execution;
    lastTriggeredExecutionTime = triggered;
  }
};

class Trigger {
 public:
  virtual ~Trigger() = default;
  // The next moment to run at, or none.
  virtual std::optional<runtime::WallTime> NextExecutionTime(const SimpleTriggerContext& ctx) = 0;
};

class CronTrigger final : public Trigger {
 public:
  CronTrigger(std::unique_ptr<cron::CronExpression> expression, cctz::time_zone location)
      : cron_expression_(std::move(expression)), location_(std::move(location)) {}
  std::optional<runtime::WallTime> NextExecutionTime(const SimpleTriggerContext& ctx) override;
  const cctz::time_zone& Location() const { return location_; }

 private:
  const std::unique_ptr<cron::CronExpression> cron_expression_;
  const cctz::time_zone location_;
};

// Parses the expression (its error returned). The expression is read in its own zone: the
// one its CRON_TZ= names, else the local one, which is also the trigger's zone.
Result<std::shared_ptr<CronTrigger>> CreateCronTrigger(std::string_view expression);

class TriggerTask final : public ScheduledTask, public std::enable_shared_from_this<TriggerTask> {
 public:
  TriggerTask(Task task, std::shared_ptr<TaskExecutor> executor, std::shared_ptr<Trigger> trigger)
      : executor_(std::move(executor)),
        trigger_(std::move(trigger)),
        task_(std::make_shared<const Task>(std::move(task))) {}

  // Queues the next run; gives this trigger task as the handle.
  Result<ScheduledTaskPtr> Schedule();
  void Cancel() override;
  bool IsCancelled() override;

 private:
  void Run(const ContextPtr& ctx);

  // Lets go of the function once the schedule ended; called with mu_ held, it returns the
  // function for the caller to destroy outside the lock.
  std::shared_ptr<const Task> End();

  const std::shared_ptr<TaskExecutor> executor_;
  const std::shared_ptr<Trigger> trigger_;
  std::mutex mu_;                     // guards the fields below; never held while the function runs
  std::shared_ptr<const Task> task_;  // null once the schedule ended
  SimpleTriggerContext trigger_context_;
  // The queued or running run. Held weakly: that run's function holds this trigger task, and
  // the executor's queue (or the run under way) is what keeps both alive.
  std::weak_ptr<ScheduledRunnableTask> current_scheduled_task_;
  bool scheduled_ = false;  // a run was queued once
  std::optional<runtime::WallTime> next_trigger_time_;
  bool cancelled_ = false;
};

// Fails with kErrNilTask, kErrNilExecutor or kErrNilTrigger.
Result<std::shared_ptr<TriggerTask>> CreateTriggerTask(Task task,
                                                       std::shared_ptr<TaskExecutor> executor,
                                                       std::shared_ptr<Trigger> trigger);

}  // namespace qx::task::chrono
