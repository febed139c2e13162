#include "framework/core/task/chrono/executor.h"

#include <algorithm>
#include <utility>

#include "framework/core/task/chrono/errors.h"
#include "platform/base/error.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"

namespace qx::task::chrono {

namespace {

// t plus d (d not negative), held at the clock's last moment: a delay or period too long for
// the clock means "not in this process's life", not a moment wrapped into the past.
runtime::Time Later(runtime::Time t, runtime::Duration d) {
  if (t.time_since_epoch() > runtime::Duration::zero() && d > runtime::Time::max() - t) {
    return runtime::Time::max();
  }
  return t + d;
}

}  // namespace

ScheduledRunnableTask::ScheduledRunnableTask(int64_t id, Task task, runtime::Time trigger_time,
                                             runtime::Duration period, bool fixed_rate)
    : id_(id),
      task_(std::make_shared<const Task>(std::move(task))),
      trigger_time_(trigger_time),
      period_(std::max(period, runtime::Duration::zero())),
      fixed_rate_(fixed_rate) {}

void ScheduledRunnableTask::Cancel() {
  cancelled_.store(true);
  std::shared_ptr<const Task> task;
  {
    std::lock_guard lock(task_mu_);
    task = std::move(task_);
  }
  // The function is destroyed here, outside the lock: what it holds may cancel again.
}

std::shared_ptr<const Task> ScheduledRunnableTask::TakeTask() {
  std::lock_guard lock(task_mu_);
  return task_;
}

bool SimpleTaskExecutor::LaterFirst(const ScheduledRunnableTaskPtr& a,
                                    const ScheduledRunnableTaskPtr& b) {
  return a->trigger_time_ > b->trigger_time_;
}

Result<ScheduledRunnableTaskPtr> CreateScheduledRunnableTask(int64_t id, Task task,
                                                             runtime::Time trigger_time,
                                                             runtime::Duration period,
                                                             bool fixed_rate) {
  if (!task) return kErrNilTask;
  return std::make_shared<ScheduledRunnableTask>(id, std::move(task), trigger_time, period,
                                                 fixed_rate);
}

SimpleTaskExecutor::SimpleTaskExecutor(std::shared_ptr<TaskRunner> runner)
    : runner_(runner ? std::move(runner) : NewDefaultTaskRunner()) {}

std::shared_ptr<SimpleTaskExecutor> NewSimpleTaskExecutor(std::shared_ptr<TaskRunner> runner) {
  auto executor = std::make_shared<SimpleTaskExecutor>(std::move(runner));
  runtime::Spawn([executor] { executor->Loop(); });
  return executor;
}

std::shared_ptr<SimpleTaskExecutor> NewDefaultTaskExecutor() {
  return NewSimpleTaskExecutor(NewDefaultTaskRunner());
}

bool SimpleTaskExecutor::IsShutdown() {
  std::lock_guard lock(mu_);
  return shutdown_;
}

Result<ScheduledRunnableTaskPtr> SimpleTaskExecutor::Schedule(Task task, runtime::Duration delay) {
  return Add(std::move(task), delay, runtime::Duration::zero(), false);
}

Result<ScheduledRunnableTaskPtr> SimpleTaskExecutor::ScheduleAtFixedRate(
    Task task, runtime::Duration initial_delay, runtime::Duration period) {
  return Add(std::move(task), initial_delay, period, true);
}

Result<ScheduledRunnableTaskPtr> SimpleTaskExecutor::ScheduleWithFixedDelay(
    Task task, runtime::Duration initial_delay, runtime::Duration delay) {
  return Add(std::move(task), initial_delay, delay, false);
}

Result<ScheduledRunnableTaskPtr> SimpleTaskExecutor::Add(Task task, runtime::Duration delay,
                                                         runtime::Duration period,
                                                         bool fixed_rate) {
  if (!task) return kErrNilTask;
  const runtime::Time when = Later(runtime::Now(), std::max(delay, runtime::Duration::zero()));
  ScheduledRunnableTaskPtr run;
  {
    std::lock_guard lock(mu_);
    if (shutdown_) return kErrShutdown;
    run = std::make_shared<ScheduledRunnableTask>(++next_sequence_, std::move(task), when, period,
                                                  fixed_rate);
    queue_.push_back(run);
    std::push_heap(queue_.begin(), queue_.end(), LaterFirst);
  }
  (void)wake_.TrySend(true);
  return run;
}

bool SimpleTaskExecutor::Enqueue(const ScheduledRunnableTaskPtr& run, runtime::Time when) {
  {
    std::lock_guard lock(mu_);
    if (shutdown_) return false;
    run->trigger_time_ = when;
    queue_.push_back(run);
    std::push_heap(queue_.begin(), queue_.end(), LaterFirst);
  }
  (void)wake_.TrySend(true);
  return true;
}

runtime::Chan<bool> SimpleTaskExecutor::Shutdown() {
  {
    std::lock_guard lock(mu_);
    if (shutdown_) throw Panic("executor is already shut down");
    shutdown_ = true;
  }
  (void)wake_.TrySend(true);
  return stopped_;
}

void SimpleTaskExecutor::Loop() {
  // However the loop ends (the shutdown, or the unwinding of the task when the Run ends),
  // the queued runs are cancelled and dropped: a run's function may hold this executor.
  struct DropQueue {
    SimpleTaskExecutor* executor;
    ~DropQueue() {
      std::vector<ScheduledRunnableTaskPtr> queue;
      {
        std::lock_guard lock(executor->mu_);
        queue.swap(executor->queue_);
      }
      for (const ScheduledRunnableTaskPtr& run : queue) run->Cancel();
    }
  };
  {
    DropQueue drop{this};
    RunQueue();
  }
  runs_.Wait();
  (void)stopped_.TrySend(true);
}

void SimpleTaskExecutor::RunQueue() {
  std::vector<ScheduledRunnableTaskPtr> due;
  for (;;) {
    runtime::Time deadline = runtime::kNoDeadline;
    const runtime::Time now = runtime::Now();
    {
      std::lock_guard lock(mu_);
      if (shutdown_) break;
      // Take every run that is due, each once.
      while (!queue_.empty() && queue_.front()->trigger_time_ <= now) {
        std::pop_heap(queue_.begin(), queue_.end(), LaterFirst);
        ScheduledRunnableTaskPtr run = std::move(queue_.back());
        queue_.pop_back();
        if (!run->IsCancelled()) due.push_back(std::move(run));
      }
      // A fixed-rate run is queued again one period on before it starts, so that its next
      // trigger time stands while this run goes on.
      for (const ScheduledRunnableTaskPtr& run : due) {
        if (!run->IsFixedRate() || !run->IsPeriodic()) continue;
        run->trigger_time_ = Later(run->trigger_time_, run->Period());
        queue_.push_back(run);
        std::push_heap(queue_.begin(), queue_.end(), LaterFirst);
      }
      if (!queue_.empty()) deadline = queue_.front()->trigger_time_;
    }
    for (const ScheduledRunnableTaskPtr& run : due) Start(run);
    if (!due.empty()) {
      due.clear();
      continue;
    }
    // Woken by a queued run, the shutdown, or the earliest trigger time.
    (void)wake_.Recv(deadline);
  }
}

void SimpleTaskExecutor::Start(const ScheduledRunnableTaskPtr& run) {
  if (run->running_.load() >= kMaxOverlappingRuns) {
    log::Warnf("scheduled task %v: %v runs still under way, skipping this run", run->ID(),
               kMaxOverlappingRuns);
    return;
  }
  std::shared_ptr<const Task> task = run->TakeTask();
  if (!task) return;  // cancelled since it was taken from the queue
  run->running_.fetch_add(1);
  runs_.Add(1);
  runner_->Run([self = shared_from_this(), run, task = std::move(task)](const ContextPtr& ctx) {
    // However the function leaves, the run is counted out and, unless the executor is shut
    // down or the run was its schedule's last, queued again.
    struct Finish {
      SimpleTaskExecutor* executor;
      const ScheduledRunnableTaskPtr& run;
      ~Finish() {
        run->running_.fetch_sub(1);
        if (!run->IsPeriodic()) {
          run->Cancel();
        } else if (!run->IsFixedRate() && !run->IsCancelled()) {
          if (!executor->Enqueue(run, Later(runtime::Now(), run->Period()))) run->Cancel();
        } else if (executor->IsShutdown()) {
          run->Cancel();
        }
        executor->runs_.Done();
      }
    } finish{self.get(), run};
    (*task)(ctx);
  });
}

}  // namespace qx::task::chrono
