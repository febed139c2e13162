// RunState: the control part of one pipeline run — its running state, times, flags, errors,
// step history and statistics — behind the run's state lock.
//
//   RunState run("ctx-1", [](const StateChange& c) { ... });   // told after each change
//   run.Started();
//   run.AddStepStat("parse", elapsed, {});
//   if (run.IsPause()) ...   // another task may Pause / Resume
//
// Contract:
//  - A state operation replaces the running state; a change to the same state counts no
//    step. Stopping acts only on STARTED or STARTING. Once released, the state stays.
//  - The observer is called after a real change, outside the state lock, on the task that
//    made the change, with what the change left; a failure it raises is not caught here.
//  - Pause parks the calling task until a Resume from any task; a second Pause while paused
//    returns at once, a Resume without a Pause does nothing. A Resume that comes while the
//    pausing task is on its way to park still wakes it.
//  - History keeps the latest kMaxHistory texts; step statistics have no bound.
//  - ResetRun, AddFlowProcess, AddStepStat and their readers belong to the task that runs
//    the pipeline; every other operation may be called from any task.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/pipeline/running_state.h"
#include "platform/base/error.h"
#include "platform/runtime/event.h"
#include "platform/runtime/time.h"

namespace qx::pipeline {

inline constexpr size_t kMaxHistory = 32;

struct StepStat {
  std::string Name;
  int64_t TookUs = 0;  // microseconds
  std::string Error;   // empty when the step succeeded
};

// What a state change left, handed to the observer.
struct StateChange {
  std::string State;
  int64_t Steps = 0;
  Error ExitError;
  std::vector<Error> Errors;
};

class RunState {
 public:
  using Observer = std::function<void(const StateChange&)>;

  explicit RunState(std::string id, Observer observer = nullptr);
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  const std::string& ID() const { return id_; }
  runtime::WallTime GetCreateTime() const { return create_time_; }
  std::optional<runtime::WallTime> GetStartTime() const;
  std::optional<runtime::WallTime> GetEndTime() const;
  RunningState GetRunningState() const;
  int64_t Steps() const;

  void Starting();
  void Started();
  void Stopping();
  void Stopped();
  // Sets the end time, then FINISHED.
  void Finished();
  // Stores the exit error, sets FAILED, then the end time.
  void Failed(Error err);
  bool IsFailed() const;
  // False only in FINISHED.
  bool ShouldContinue() const;
  Error ExitError() const;

  void RecordError(Error err);
  bool HasError() const;
  std::vector<Error> Errors() const;

  void Pause();
  void Resume();
  bool IsPause() const;
  void Exit();
  bool IsExit() const;
  void Drain();
  bool IsDraining() const;
  // Clears the exit and drain flags.
  void Restart();
  // Marks the run released: its running state no longer changes.
  void SetReleased();
  bool IsReleased() const;
  void SetLoopReleased(bool released);
  bool IsLoopReleased() const;

  // Start time now; clears the end time, exit error, errors, history and statistics.
  void ResetRun();
  // Appends a text (an empty one is ignored), keeping the latest kMaxHistory.
  void AddFlowProcess(std::string_view text);
  const std::vector<std::string>& GetFlowProcess() const { return history_; }
  // Appends a statistic in whole microseconds (an empty name is ignored).
  void AddStepStat(std::string_view name, runtime::Duration took, const Error& err);
  const std::vector<StepStat>& GetStepStats() const { return stats_; }

 private:
  void SetState(std::string_view state, bool only_when_running = false);

  const std::string id_;
  const runtime::WallTime create_time_;
  const Observer observer_;

  mutable std::mutex mu_;  // the state lock: every field below up to the history
  RunningState state_;
  int64_t steps_ = 0;
  std::optional<runtime::WallTime> start_time_;
  std::optional<runtime::WallTime> end_time_;
  Error exit_error_;
  std::vector<Error> errors_;
  bool paused_ = false;
  std::shared_ptr<runtime::Event> pause_latch_;  // armed by Pause under mu_
  bool exit_ = false;
  bool drain_ = false;
  bool released_ = false;
  bool loop_released_ = false;

  // Owned by the task that runs the pipeline.
  std::vector<std::string> history_;
  std::vector<StepStat> stats_;
};

}  // namespace qx::pipeline
