// The task registry: one-off background functions with cancellation, and recorded periodic
// work for the scheduler.
//
//   std::string id = task::RunWithContext("reload", [](const task::ContextPtr& ctx) -> Error {
//     while (!ctx->Cancelled()) { ... }
//     return {};
//   }, task::Background());
//   task::StopTask(id);                       // cancels its context
//
//   task::ScheduleTask t;
//   t.Description = "memory watchdog"; t.Interval = "10s"; t.Singleton = true;
//   t.Task = [](const task::ContextPtr&) { Check(); };
//   task::RegisterScheduleTask(std::move(t));  // recorded; scheduled only with the switch on
//
// Contract:
//   - One-off ("transient") tasks: RegisterTransientTask returns the new id at once and runs
//     the function on a runtime task of its own with a cancelable child of the given context
//     (so it must be called inside runtime::Run). The registry holds the task (state PENDING,
//     then STARTED) while the function runs and removes it afterwards. A returned error is
//     logged at error level with its text. A failure the function raises (qx::Panic or any
//     other exception) is caught and logged at error level as the failure's value followed by
//     its message, unless the debug switch is on: then it ends the process as any
//     unrecoverable error does.
//   - Scheduled ("interval", "crontab") tasks are recorded under their id (a new one when
//     empty; a task already under the id is stopped first and replaced) with the state
//     PENDING, and stay registered. The type defaults to "interval" when Interval is set, else
//     "crontab" when Crontab is. Each run goes through the singleton guard: a Singleton task
//     whose previous run is still going skips the run with a debug line; its raised failure
//     is caught and logged while the debug switch is off. They are handed to the scheduler
//     only while the start switch is on (off in this program); the interval defaults to 10 s
//     and the initial delay to 0, counted in whole seconds.
//   - StopTask cancels the task's context and its schedule and marks it CANCELED; a running
//     one-off function decides itself when to stop, then ends and is removed as usual.
//   - Concurrency: every operation may be called from any task or thread at once.
//
// Process-wide state of this package (registry.cpp): the default Registry, which holds the
// task map, the start switch, the scheduler and the debug switch source. The scheduler is
// made at start-up by the application (the scheduler package builds on this one) and stays
// idle here, since the start switch is off.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/task/context.h"
#include "framework/core/task/scheduler.h"
#include "platform/base/error.h"
#include "platform/runtime/time.h"

namespace qx::task {

// "PENDING", "STARTED", "FINISHED", "CANCELED".
using State = std::string;
inline constexpr std::string_view kPending = "PENDING";
inline constexpr std::string_view kStarted = "STARTED";
inline constexpr std::string_view kFinished = "FINISHED";
inline constexpr std::string_view kCanceled = "CANCELED";

inline constexpr std::string_view kInterval = "interval";
inline constexpr std::string_view kCrontab = "crontab";
inline constexpr std::string_view kTransient = "transient";

// The work of a one-off task.
using TransientFunc = std::function<Error(const ContextPtr&)>;

// One registered task.
struct ScheduleTask {
  std::string ID;
  std::string Group;
  std::string Description;
  std::string Type;
  std::string Interval;      // a duration text such as "10s"
  std::string InitialDelay;  // a duration text
  std::string Crontab;
  runtime::WallTime CreateTime{};
  std::optional<runtime::WallTime> StartTime;
  std::optional<runtime::WallTime> EndTime;
  bool Singleton = false;
  ScheduledFunc Task;
};

// A snapshot of a registered task's record and state.
struct TaskInfo {
  ScheduleTask task;
  State state;
};

class Registry {
 public:
  struct Settings {
    // The scheduler of scheduled tasks; may stay null while `start` is off.
    std::shared_ptr<TaskScheduler> scheduler;
    // The start switch: scheduled tasks are handed to the scheduler only when on.
    bool start = false;
    // The debug switch: when on, failures raised by tasks are not caught. Null: the
    // process debug switch (log::DebugSwitch, set from the Env at start-up).
    std::function<bool()> debug;
  };

  Registry();
  explicit Registry(Settings settings);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  std::string RunWithContext(std::string_view description, TransientFunc fn, const ContextPtr& ctx);
  std::string RegisterTransientTask(std::string_view group, std::string_view description,
                                    TransientFunc fn, const ContextPtr& ctx);
  std::string RegisterScheduleTask(ScheduleTask task);
  void StopTask(std::string_view id);

  // The scheduler that scheduled tasks are handed to while the start switch is on; the
  // process's default one is set at start-up (before that, and in a registry made without
  // one, none).
  void SetScheduler(std::shared_ptr<TaskScheduler> scheduler);
  std::shared_ptr<TaskScheduler> Scheduler() const;

  // The registered task under `id`, or none.
  std::optional<TaskInfo> Get(std::string_view id) const;
  // The ids of every registered task.
  std::vector<std::string> IDs() const;

 private:
  struct Entry;
  void RunTask(const std::shared_ptr<Entry>& entry);
  bool Debug() const;

  Settings settings_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> tasks_;
};

// The process-wide registry (start switch off; the application sets the process's default
// scheduler on it at start-up).
Registry& Default();

// The operations on the process-wide registry.
std::string RunWithContext(std::string_view description, TransientFunc fn, const ContextPtr& ctx);
std::string RegisterTransientTask(std::string_view group, std::string_view description,
                                  TransientFunc fn, const ContextPtr& ctx);
std::string RegisterScheduleTask(ScheduleTask task);
void StopTask(std::string_view id);

}  // namespace qx::task
