#include "framework/core/global/background.h"

#include <vector>

#include "framework/core/global/registry.h"
#include "framework/core/global/state.h"
#include "framework/lib/conftree/duration.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"

namespace qx::global {

const Error kErrDeadlineExceeded = NewError("deadline exceeded");

void BackgroundJobs::Register(BackgroundTask job) {
  auto entry = std::make_shared<Job>();
  entry->task = std::move(job);
  std::lock_guard lock(mu_);
  jobs_.insert_or_assign(entry->task.Tag, std::move(entry));
}

void BackgroundJobs::Pass() {
  std::vector<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.reserve(jobs_.size());
    for (auto& [tag, job] : jobs_) jobs.push_back(job);
  }
  // Jobs run without the lock, so that one may register others.
  for (auto& job : jobs) RunOne(*job);
}

void BackgroundJobs::RunOne(Job& job) {
  BackgroundTask& t = job.task;
  if (t.InitialDelay == runtime::Duration::zero()) t.InitialDelay = t.Interval;
  const runtime::Time now = runtime::Now();
  if (!job.ran && now - start_ < t.InitialDelay) return;
  if (job.ran && now - job.last_run < t.Interval) return;
  const std::string interval = conftree::FormatDuration(t.Interval);
  log::Tracef("start run background job:%v, interval:%v", t.Tag, interval);
  if (Error err = FuncWithTimeout(now + t.Interval, t.Func)) {
    log::Errorf("error on running background job: %v, %v", t.Tag, err);
  }
  job.ran = true;
  job.last_run = runtime::Now();
  log::Tracef("end run background job:%v, interval:%v", t.Tag, interval);
}

void BackgroundJobs::Run(const std::function<bool()>& stopping) {
  while (!stopping()) {
    const runtime::Time began = runtime::Now();
    Pass();
    if (runtime::Now() - began < kQuickPass) runtime::Sleep(kPassPause);
  }
  log::Debug("exit background tasks");
}

void RegisterBackgroundCallback(BackgroundTask job) {
  detail::GlobalState().jobs.Register(std::move(job));
}

void RunBackgroundCallbacks() { detail::GlobalState().jobs.Run(ShuttingDown); }

bool ShuttingDown() { return Env()->GetState() > env::kRunning; }

Error FuncWithTimeout(runtime::Time deadline, const std::function<void()>& fn) {
  const runtime::Time now = runtime::Now();
  if (std::min(deadline, now + kCallbackLimit) <= now) return kErrDeadlineExceeded;
  if (Env()->IsDebug) {
    fn();
    return Error();
  }
  try {
    fn();
  } catch (const std::exception& e) {
    // Only errors: the runtime's own unwinding of a task is no std::exception and passes.
    log::Errorf("error: %v", e.what());
  }
  return Error();
}

}  // namespace qx::global
