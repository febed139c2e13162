// The task executor: runs functions once after a delay, at a fixed rate or with a fixed delay
// between runs, every run in a runtime task of its own.
//
//   auto executor = chrono::NewDefaultTaskExecutor();         // inside runtime::Run
//   auto handle = executor->ScheduleAtFixedRate(fn, 0s, 10s);  // now, then every 10 s
//   (*handle)->Cancel();                                       // no later runs
//   executor->Shutdown().Recv();                               // true once stopped
//
// Contract:
//   - One executor task owns the queue of runs ordered by trigger time and sleeps until the
//     earliest is due or a new run is queued. Requests only take the queue's lock and wake
//     it: nothing ever waits for the executor task to take a hand-over.
//   - Requests fail with kErrNilTask for no function and kErrShutdown once Shutdown was
//     called; a negative delay counts as 0, a negative period makes a single run.
//   - Fixed rate: the next run is queued one period after the previous trigger time when a
//     run starts, so runs of a slow function overlap; at most kMaxOverlappingRuns runs of
//     one schedule go on at once, and a run due beyond that is skipped with a warning.
//     Fixed delay: the next run is due one period after the previous run ended.
//   - Cancel on a handle drops its queued run and every later one; a run under way goes on.
//     A schedule that ended (cancelled, its single run done, or the executor shut down) holds
//     its function no longer, so whatever the function holds (its own handle too) is freed.
//   - Shutdown raises qx::Panic("executor is already shut down") the second time; otherwise
//     it stops accepting requests and returns a channel on which one true arrives once the
//     executor task has stopped and every started run has ended (so a run that waits on it
//     waits forever). Queued runs and runs that end after it are cancelled.
//   - Made by NewSimpleTaskExecutor (which starts its task) inside runtime::Run; the executor
//     task lives until Shutdown completes or the Run ends. Every operation may be called from
//     any task at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/task/chrono/runner.h"
#include "platform/base/result.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/time.h"
#include "platform/runtime/wait_group.h"

namespace qx::task::chrono {

// The most runs of one fixed-rate schedule that may go on at once.
inline constexpr int kMaxOverlappingRuns = 4;

// One scheduled run, and the handle of its schedule.
class ScheduledRunnableTask final : public ScheduledTask {
 public:
  ScheduledRunnableTask(int64_t id, Task task, runtime::Time trigger_time, runtime::Duration period,
                        bool fixed_rate);

  // Also lets go of the function, so that a function holding its own handle is freed.
  void Cancel() override;
  bool IsCancelled() override { return cancelled_.load(); }

  int64_t ID() const { return id_; }
  bool IsPeriodic() const { return period_ != runtime::Duration::zero(); }
  bool IsFixedRate() const { return fixed_rate_; }
  runtime::Duration Period() const { return period_; }

 private:
  friend class SimpleTaskExecutor;
  // The function for one more run; null once cancelled.
  std::shared_ptr<const Task> TakeTask();

  const int64_t id_;
  std::mutex task_mu_;
  std::shared_ptr<const Task> task_;  // guarded by task_mu_
  runtime::Time trigger_time_;        // guarded by the executor's queue lock
  const runtime::Duration period_;
  const bool fixed_rate_;
  std::atomic<bool> cancelled_{false};
  std::atomic<int> running_{0};  // runs under way
};
using ScheduledRunnableTaskPtr = std::shared_ptr<ScheduledRunnableTask>;

// Fails with kErrNilTask for no function; a negative period becomes 0.
Result<ScheduledRunnableTaskPtr> CreateScheduledRunnableTask(int64_t id, Task task,
                                                             runtime::Time trigger_time,
                                                             runtime::Duration period,
                                                             bool fixed_rate);

class TaskExecutor {
 public:
  virtual ~TaskExecutor() = default;
  virtual bool IsShutdown() = 0;
  virtual Result<ScheduledRunnableTaskPtr> Schedule(Task task, runtime::Duration delay) = 0;
  virtual Result<ScheduledRunnableTaskPtr> ScheduleAtFixedRate(Task task,
                                                               runtime::Duration initial_delay,
                                                               runtime::Duration period) = 0;
  virtual Result<ScheduledRunnableTaskPtr> ScheduleWithFixedDelay(Task task,
                                                                  runtime::Duration initial_delay,
                                                                  runtime::Duration delay) = 0;
  virtual runtime::Chan<bool> Shutdown() = 0;
};

class SimpleTaskExecutor final : public TaskExecutor,
                                 public std::enable_shared_from_this<SimpleTaskExecutor> {
 public:
  explicit SimpleTaskExecutor(std::shared_ptr<TaskRunner> runner);

  bool IsShutdown() override;
  Result<ScheduledRunnableTaskPtr> Schedule(Task task, runtime::Duration delay) override;
  Result<ScheduledRunnableTaskPtr> ScheduleAtFixedRate(Task task, runtime::Duration initial_delay,
                                                       runtime::Duration period) override;
  Result<ScheduledRunnableTaskPtr> ScheduleWithFixedDelay(Task task,
                                                          runtime::Duration initial_delay,
                                                          runtime::Duration delay) override;
  runtime::Chan<bool> Shutdown() override;

 private:
  friend std::shared_ptr<SimpleTaskExecutor> NewSimpleTaskExecutor(
      std::shared_ptr<TaskRunner> runner);
  Result<ScheduledRunnableTaskPtr> Add(Task task, runtime::Duration delay, runtime::Duration period,
                                       bool fixed_rate);
  // Queues the run due at `when`; false once shut down.
  bool Enqueue(const ScheduledRunnableTaskPtr& run, runtime::Time when);
  void Loop();
  // Starts the runs as they fall due until the shutdown.
  void RunQueue();
  void Start(const ScheduledRunnableTaskPtr& run);
  // The heap order: the earliest trigger time at the front.
  static bool LaterFirst(const ScheduledRunnableTaskPtr& a, const ScheduledRunnableTaskPtr& b);

  const std::shared_ptr<TaskRunner> runner_;
  std::mutex mu_;  // guards the fields below
  bool shutdown_ = false;
  int64_t next_sequence_ = 0;
  std::vector<ScheduledRunnableTaskPtr> queue_;  // a min-heap by trigger time
  const runtime::Chan<bool> wake_{1};            // a queued run or the shutdown
  const runtime::Chan<bool> stopped_{1};         // the reply of Shutdown
  runtime::WaitGroup runs_;                      // started runs still going
};

// An executor over `runner` (the default runner when null) with its task started.
std::shared_ptr<SimpleTaskExecutor> NewSimpleTaskExecutor(std::shared_ptr<TaskRunner> runner);
std::shared_ptr<SimpleTaskExecutor> NewDefaultTaskExecutor();

}  // namespace qx::task::chrono
