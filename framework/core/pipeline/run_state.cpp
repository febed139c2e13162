#include "framework/core/pipeline/run_state.h"

#include <chrono>

namespace qx::pipeline {

RunState::RunState(std::string id, Observer observer)
    : id_(std::move(id)), create_time_(runtime::WallNow()), observer_(std::move(observer)) {}

std::optional<runtime::WallTime> RunState::GetStartTime() const {
  std::lock_guard<std::mutex> lock(mu_);
  return start_time_;
}

std::optional<runtime::WallTime> RunState::GetEndTime() const {
  std::lock_guard<std::mutex> lock(mu_);
  return end_time_;
}

RunningState RunState::GetRunningState() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

int64_t RunState::Steps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return steps_;
}

void RunState::SetState(std::string_view state, bool only_when_running) {
  StateChange change;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (released_) return;
    if (only_when_running && state_ != kStarted && state_ != kStarting) return;
    if (state_ == state) return;
    state_ = state;
    steps_++;
    if (!observer_) return;
    change =
        StateChange{.State = state_, .Steps = steps_, .ExitError = exit_error_, .Errors = errors_};
  }
  // The observer writes the state-change log, which may block or fail: never under the lock.
  observer_(change);
}

void RunState::Starting() { SetState(kStarting); }
void RunState::Started() { SetState(kStarted); }
void RunState::Stopping() { SetState(kStopping, true); }
void RunState::Stopped() { SetState(kStopped); }

void RunState::Finished() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    end_time_ = runtime::WallNow();
  }
  SetState(kFinished);
}

void RunState::Failed(Error err) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    exit_error_ = std::move(err);
  }
  SetState(kFailed);
  std::lock_guard<std::mutex> lock(mu_);
  end_time_ = runtime::WallNow();
}

bool RunState::IsFailed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ == kFailed;
}

bool RunState::ShouldContinue() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_ != kFinished;
}

Error RunState::ExitError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exit_error_;
}

void RunState::RecordError(Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  errors_.push_back(std::move(err));
}

bool RunState::HasError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !errors_.empty();
}

std::vector<Error> RunState::Errors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return errors_;
}

void RunState::Pause() {
  std::shared_ptr<runtime::Event> latch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (paused_) return;
    paused_ = true;
    // Armed before the lock is released: a Resume that runs before this task parks finds
    // the latch and releases it, so the wait below returns at once.
    pause_latch_ = std::make_shared<runtime::Event>();
    latch = pause_latch_;
  }
  latch->Wait();
}

void RunState::Resume() {
  std::shared_ptr<runtime::Event> latch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!paused_) return;
    paused_ = false;
    latch = std::move(pause_latch_);
  }
  if (latch) latch->Set();
}

bool RunState::IsPause() const {
  std::lock_guard<std::mutex> lock(mu_);
  return paused_;
}

void RunState::Exit() {
  std::lock_guard<std::mutex> lock(mu_);
  exit_ = true;
}

bool RunState::IsExit() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exit_;
}

void RunState::Drain() {
  std::lock_guard<std::mutex> lock(mu_);
  drain_ = true;
}

bool RunState::IsDraining() const {
  std::lock_guard<std::mutex> lock(mu_);
  return drain_;
}

void RunState::Restart() {
  std::lock_guard<std::mutex> lock(mu_);
  exit_ = false;
  drain_ = false;
}

void RunState::SetReleased() {
  std::lock_guard<std::mutex> lock(mu_);
  released_ = true;
}

bool RunState::IsReleased() const {
  std::lock_guard<std::mutex> lock(mu_);
  return released_;
}

void RunState::SetLoopReleased(bool released) {
  std::lock_guard<std::mutex> lock(mu_);
  loop_released_ = released;
}

bool RunState::IsLoopReleased() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loop_released_;
}

void RunState::ResetRun() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    start_time_ = runtime::WallNow();
    end_time_.reset();
    exit_error_ = Error();
    errors_.clear();
  }
  history_.clear();
  stats_.clear();
}

void RunState::AddFlowProcess(std::string_view text) {
  if (text.empty()) return;
  if (history_.size() >= kMaxHistory) {
    history_.erase(history_.begin(), history_.end() - (kMaxHistory - 1));
  }
  history_.emplace_back(text);
}

void RunState::AddStepStat(std::string_view name, runtime::Duration took, const Error& err) {
  if (name.empty()) return;
  stats_.push_back(
      StepStat{.Name = std::string(name),
               .TookUs = std::chrono::duration_cast<std::chrono::microseconds>(took).count(),
               .Error = err ? std::string(err.Message()) : std::string()});
}

}  // namespace qx::pipeline
