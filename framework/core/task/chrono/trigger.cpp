#include "framework/core/task/chrono/trigger.h"

#include <utility>

#include "framework/core/task/chrono/errors.h"

namespace qx::task::chrono {

std::optional<runtime::WallTime> CronTrigger::NextExecutionTime(const SimpleTriggerContext& ctx) {
  runtime::WallTime base = runtime::WallNow();
  if (ctx.lastCompletionTime && ctx.lastTriggeredExecutionTime &&
      *ctx.lastTriggeredExecutionTime > base) {
    base = *ctx.lastTriggeredExecutionTime;
  }
  // The expression reads the moment in its own zone and answers with a moment again.
  return cron_expression_->NextTime(base);
}

Result<std::shared_ptr<CronTrigger>> CreateCronTrigger(std::string_view expression) {
  Result<std::unique_ptr<cron::CronExpression>> e = cron::ParseCronExpression(expression);
  if (!e) return e.error();
  cctz::time_zone zone = (*e)->GetLocation();
  return std::make_shared<CronTrigger>(std::move(*e), std::move(zone));
}

Result<std::shared_ptr<TriggerTask>> CreateTriggerTask(Task task,
                                                       std::shared_ptr<TaskExecutor> executor,
                                                       std::shared_ptr<Trigger> trigger) {
  if (!task) return kErrNilTask;
  if (!executor) return kErrNilExecutor;
  if (!trigger) return kErrNilTrigger;
  return std::make_shared<TriggerTask>(std::move(task), std::move(executor), std::move(trigger));
}

std::shared_ptr<const Task> TriggerTask::End() { return std::move(task_); }

Result<ScheduledTaskPtr> TriggerTask::Schedule() {
  std::shared_ptr<const Task> ended;  // destroyed after the lock is let go
  std::lock_guard lock(mu_);
  if (cancelled_ || !task_) return ScheduledTaskPtr(shared_from_this());
  next_trigger_time_ = trigger_->NextExecutionTime(trigger_context_);
  if (!next_trigger_time_) {
    ended = End();
    return kErrZeroTime;
  }
  Result<ScheduledRunnableTaskPtr> run =
      executor_->Schedule([self = shared_from_this()](const ContextPtr& ctx) { self->Run(ctx); },
                          *next_trigger_time_ - runtime::WallNow());
  if (!run) {
    ended = End();
    return run.error();
  }
  current_scheduled_task_ = *run;
  scheduled_ = true;
  return ScheduledTaskPtr(shared_from_this());
}

void TriggerTask::Run(const ContextPtr& ctx) {
  std::shared_ptr<const Task> task;
  {
    std::lock_guard lock(mu_);
    task = task_;
  }
  if (!task) return;  // the schedule ended after this run was taken
  const runtime::WallTime start = runtime::WallNow();
  // A raise leaves here without queuing the next run, and ends the schedule.
  struct EndUnlessDone {
    TriggerTask* self;
    bool done = false;
    ~EndUnlessDone() {
      if (done) return;
      std::shared_ptr<const Task> ended;
      std::lock_guard lock(self->mu_);
      ended = self->End();
    }
  } guard{this};
  // The lock is not held while the function runs, so that the function may cancel its own
  // schedule.
  (*task)(ctx);
  guard.done = true;
  {
    std::lock_guard lock(mu_);
    trigger_context_.Update(runtime::WallNow(), start, next_trigger_time_);
    if (cancelled_) return;
  }
  // An error (no next moment, or the executor shut down) ends the schedule quietly.
  IgnoreError(Schedule().error());
}

void TriggerTask::Cancel() {
  std::shared_ptr<const Task> ended;
  ScheduledRunnableTaskPtr run;
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    ended = End();
    run = current_scheduled_task_.lock();
  }
  // Outside the lock: the run lets go of its function, which holds this trigger task.
  if (run) run->Cancel();
}

bool TriggerTask::IsCancelled() {
  std::lock_guard lock(mu_);
  if (cancelled_) return true;
  if (!scheduled_) return false;
  // A run that is gone was taken and ended with no run queued after it: the schedule ended.
  ScheduledRunnableTaskPtr run = current_scheduled_task_.lock();
  return !run || run->IsCancelled();
}

}  // namespace qx::task::chrono
