#include "framework/core/task/chrono/scheduler.h"

#include <cctz/civil_time.h>

#include <utility>

#include "framework/core/task/chrono/errors.h"

namespace qx::task::chrono {

namespace {

Options FromRegistry(const ScheduleOptions& options) {
  Options out;
  if (options.start_time) {
    out.push_back([at = *options.start_time](SchedulerTask& t) -> Error {
      t.startTime = at;
      return {};
    });
  }
  return out;
}

}  // namespace

runtime::Duration SchedulerTask::GetInitialDelay() const {
  if (!startTime) return runtime::Duration::zero();
  const auto start = std::chrono::floor<std::chrono::seconds>(*startTime);
  const auto now = std::chrono::floor<std::chrono::seconds>(runtime::WallNow());
  const auto delay = start - now;  // in seconds: in nanoseconds it could overflow
  if (delay <= std::chrono::seconds::zero()) return runtime::Duration::zero();
  return std::chrono::duration_cast<runtime::Duration>(std::min<std::chrono::seconds>(
      delay, std::chrono::floor<std::chrono::seconds>(runtime::Duration::max())));
}

Option WithStartTime(int year, int month, int day, int hour, int minute, int second) {
  return [=](SchedulerTask& t) -> Error {
    const cctz::civil_second cs(year, month, day, hour, minute, second);
    const auto at = cctz::convert(cs, cctz::local_time_zone());
    // A moment outside what a WallTime holds is held at its end: in nanoseconds it would
    // wrap, and a start centuries away would come at once.
    if (at > std::chrono::floor<std::chrono::seconds>(runtime::WallTime::max())) {
      t.startTime = runtime::WallTime::max();
    } else if (at < std::chrono::ceil<std::chrono::seconds>(runtime::WallTime::min())) {
      t.startTime = runtime::WallTime::min();
    } else {
      t.startTime = std::chrono::time_point_cast<runtime::WallTime::duration>(at);
    }
    return {};
  };
}

Result<SchedulerTask> CreateSchedulerTask(Task task, const Options& options) {
  if (!task) return kErrNilTask;
  SchedulerTask t{std::move(task), std::nullopt, cctz::local_time_zone()};
  for (const Option& option : options) {
    if (Error err = option(t)) return err;
  }
  return t;
}

Result<ScheduledTaskPtr> SimpleTaskScheduler::Schedule(Task task, const Options& options) {
  Result<SchedulerTask> t = CreateSchedulerTask(std::move(task), options);
  if (!t) return t.error();
  Result<ScheduledRunnableTaskPtr> run = task_executor_->Schedule(t->task, t->GetInitialDelay());
  if (!run) return run.error();
  return ScheduledTaskPtr(*run);
}

Result<ScheduledTaskPtr> SimpleTaskScheduler::ScheduleAtFixedRate(Task task,
                                                                  runtime::Duration period,
                                                                  const Options& options) {
  Result<SchedulerTask> t = CreateSchedulerTask(std::move(task), options);
  if (!t) return t.error();
  Result<ScheduledRunnableTaskPtr> run =
      task_executor_->ScheduleAtFixedRate(t->task, t->GetInitialDelay(), period);
  if (!run) return run.error();
  return ScheduledTaskPtr(*run);
}

Result<ScheduledTaskPtr> SimpleTaskScheduler::ScheduleWithFixedDelay(Task task,
                                                                     runtime::Duration delay,
                                                                     const Options& options) {
  Result<SchedulerTask> t = CreateSchedulerTask(std::move(task), options);
  if (!t) return t.error();
  Result<ScheduledRunnableTaskPtr> run =
      task_executor_->ScheduleWithFixedDelay(t->task, t->GetInitialDelay(), delay);
  if (!run) return run.error();
  return ScheduledTaskPtr(*run);
}

Result<ScheduledTaskPtr> SimpleTaskScheduler::ScheduleWithCron(Task task,
                                                               const std::string& expression,
                                                               const Options& options) {
  Result<SchedulerTask> t = CreateSchedulerTask(std::move(task), options);
  if (!t) return t.error();
  Result<std::shared_ptr<CronTrigger>> trigger = CreateCronTrigger(expression);
  if (!trigger) return trigger.error();
  Result<std::shared_ptr<TriggerTask>> tt =
      CreateTriggerTask(std::move(t->task), task_executor_, std::move(*trigger));
  if (!tt) return tt.error();
  return (*tt)->Schedule();
}

Result<ScheduledTaskPtr> SimpleTaskScheduler::ScheduleAtFixedRate(ScheduledFunc fn,
                                                                  runtime::Duration period,
                                                                  const ScheduleOptions& options) {
  return ScheduleAtFixedRate(std::move(fn), period, FromRegistry(options));
}

Result<ScheduledTaskPtr> SimpleTaskScheduler::ScheduleWithCron(ScheduledFunc fn,
                                                               const std::string& expr,
                                                               const ScheduleOptions& options) {
  return ScheduleWithCron(std::move(fn), expr, FromRegistry(options));
}

std::shared_ptr<SimpleTaskScheduler> NewSimpleTaskScheduler(
    std::shared_ptr<TaskExecutor> executor) {
  if (!executor) executor = NewDefaultTaskExecutor();
  return std::make_shared<SimpleTaskScheduler>(std::move(executor));
}

std::shared_ptr<SimpleTaskScheduler> NewDefaultTaskScheduler() {
  return NewSimpleTaskScheduler(NewDefaultTaskExecutor());
}

}  // namespace qx::task::chrono
