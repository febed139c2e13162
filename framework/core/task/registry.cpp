#include <exception>
#include <utility>

#include "framework/core/task/task.h"
#include "framework/core/util/time.h"
#include "framework/core/util/xid.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"

namespace qx::task {

namespace {
constexpr runtime::Duration kDefaultInterval = std::chrono::seconds(10);
}  // namespace

// One registered task: the record plus what the registry keeps beside it.
struct Registry::Entry {
  mutable std::mutex state_mu;  // guards state, the record's StartTime and EndTime
  ScheduleTask task;
  State state;
  ContextPtr ctx;
  CancelFunc cancel;
  ScheduledTaskPtr task_item;
  std::atomic<bool> running{false};  // a singleton run is under way

  void SetState(std::string_view s) {
    std::lock_guard lock(state_mu);
    state = s;
  }
  State GetState() const {
    std::lock_guard lock(state_mu);
    return state;
  }
  void MarkStarted() {
    std::lock_guard lock(state_mu);
    task.StartTime = runtime::WallNow();
    task.EndTime.reset();
  }
  void MarkFinished() {
    std::lock_guard lock(state_mu);
    task.EndTime = runtime::WallNow();
    state = kFinished;
  }
};

Registry::Registry() : Registry(Settings{}) {}
Registry::Registry(Settings settings) : settings_(std::move(settings)) {}
Registry::~Registry() = default;

void Registry::SetScheduler(std::shared_ptr<TaskScheduler> scheduler) {
  std::lock_guard lock(mu_);
  settings_.scheduler = std::move(scheduler);
}

std::shared_ptr<TaskScheduler> Registry::Scheduler() const {
  std::lock_guard lock(mu_);
  return settings_.scheduler;
}

bool Registry::Debug() const { return settings_.debug ? settings_.debug() : log::DebugSwitch(); }

std::string Registry::RunWithContext(std::string_view description, TransientFunc fn,
                                     const ContextPtr& ctx) {
  return RegisterTransientTask("default", description, std::move(fn), ctx);
}

std::string Registry::RegisterTransientTask(std::string_view group, std::string_view description,
                                            TransientFunc fn, const ContextPtr& ctx) {
  auto entry = std::make_shared<Entry>();
  entry->task.ID = util::GetUUID();
  entry->task.Group = group;
  entry->task.Description = description;
  entry->task.Type = kTransient;
  entry->task.CreateTime = runtime::WallNow();
  entry->state = kPending;
  std::tie(entry->ctx, entry->cancel) = WithCancel(ctx);
  std::string id = entry->task.ID;
  {
    std::lock_guard lock(mu_);
    tasks_[id] = entry;
  }
  runtime::Spawn([this, entry, fn = std::move(fn)] {
    // Whatever way the function leaves, the task ends FINISHED and leaves the registry.
    struct Finish {
      Registry* registry;
      Entry* entry;
      ~Finish() {
        entry->MarkFinished();
        std::lock_guard lock(registry->mu_);
        auto it = registry->tasks_.find(entry->task.ID);
        if (it != registry->tasks_.end() && it->second.get() == entry) registry->tasks_.erase(it);
      }
    } finish{this, entry.get()};
    entry->MarkStarted();
    entry->SetState(kStarted);
    auto body = [&] {
      if (Error err = fn(entry->ctx)) log::Errorf("%s", err.Message());
    };
    if (Debug()) {
      body();
      return;
    }
    try {
      body();
    } catch (const std::exception& e) {
      // The failure's value, then its message: both are the failure's text here. Only
      // errors are caught: the runtime's unwinding of a task is no std::exception.
      log::Errorf("%s%s", e.what(), e.what());
    }
  });
  return id;
}

std::string Registry::RegisterScheduleTask(ScheduleTask task) {
  auto entry = std::make_shared<Entry>();
  if (task.ID.empty()) task.ID = util::GetUUID();
  task.CreateTime = runtime::WallNow();
  if (task.Type.empty()) {
    if (!task.Interval.empty()) {
      task.Type = kInterval;
    } else if (!task.Crontab.empty()) {
      task.Type = kCrontab;
    }
  }
  entry->state = kPending;
  // The singleton guard around every run. It holds the entry weakly: the registry owns it.
  std::weak_ptr<Entry> weak = entry;
  ScheduledFunc work = std::move(task.Task);
  task.Task = [this, weak, work](const ContextPtr& ctx) {
    std::shared_ptr<Entry> e = weak.lock();
    if (!e) return;
    const bool singleton = e->task.Singleton;
    if (singleton) {
      bool expected = false;
      if (!e->running.compare_exchange_strong(expected, true)) {
        log::Debugf("task [%v][%v] should be running in single instance, skipping", e->task.ID,
                    e->task.Description);
        return;
      }
    }
    struct Clear {
      std::atomic<bool>* flag;
      ~Clear() {
        if (flag) flag->store(false);
      }
    } clear{singleton ? &e->running : nullptr};
    auto run = [&] {
      e->MarkStarted();
      if (work) work(ctx);
      e->MarkFinished();
    };
    if (!singleton || Debug()) {
      run();
      return;
    }
    try {
      run();
    } catch (const std::exception& ex) {
      log::Errorf("%s", ex.what());
    }
  };
  entry->task = std::move(task);
  std::string id = entry->task.ID;
  bool taken;
  {
    std::lock_guard lock(mu_);
    taken = tasks_.count(id) != 0;
  }
  if (taken) StopTask(id);
  {
    std::lock_guard lock(mu_);
    tasks_[id] = entry;
  }
  if (settings_.start) RunTask(entry);
  return id;
}

void Registry::RunTask(const std::shared_ptr<Entry>& entry) {
  if (entry->GetState() == kStarted) return;
  const ScheduleTask& t = entry->task;
  if (Debug()) {
    log::Debugf("scheduled task:%v,%v,%v,%v,%v", t.ID, t.Type, t.Interval, t.Crontab,
                t.Description);
  }
  if (t.Type == kTransient) return;
  if (t.Type != kInterval && t.Type != kCrontab) {
    log::Errorf("unknown task type:{%v %v %v %v %v %v %v %v}", t.ID, t.Group, t.Description, t.Type,
                t.Interval, t.InitialDelay, t.Crontab, t.Singleton);
    return;
  }
  const std::shared_ptr<TaskScheduler> scheduler = Scheduler();
  if (!scheduler) {
    log::Errorf("failed to scheduled %v task:%v,%v,%v", t.Type, t.Type, t.Interval, t.Description);
    return;
  }
  Result<ScheduledTaskPtr> handle = ScheduledTaskPtr();
  entry->SetState(kStarted);
  if (t.Type == kInterval) {
    const runtime::Duration period = util::GetDurationOrDefault(t.Interval, kDefaultInterval);
    const runtime::Duration delay = util::GetDurationOrDefault(t.InitialDelay, {});
    ScheduleOptions options;
    if (delay > runtime::Duration::zero()) {
      // The first run at now plus the delay, taken to the whole second; a delay past the
      // clock's end is held there rather than wrapped into the past.
      const runtime::WallTime now = runtime::WallNow();
      const runtime::WallTime at =
          delay > runtime::WallTime::max() - now ? runtime::WallTime::max() : now + delay;
      options.start_time = std::chrono::floor<std::chrono::seconds>(at);
    }
    handle = scheduler->ScheduleAtFixedRate(t.Task, period, options);
  } else {
    handle = scheduler->ScheduleWithCron(t.Task, t.Crontab, {});
  }
  if (!handle) {
    log::Errorf("failed to scheduled %v task:%v,%v,%v", t.Type, t.Type, t.Interval, t.Description);
    return;
  }
  std::lock_guard lock(entry->state_mu);
  entry->task_item = *handle;
}

void Registry::StopTask(std::string_view id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it != tasks_.end()) entry = it->second;
  }
  log::Tracef("stopping task:%v, found:%v", id, entry != nullptr);
  if (!entry) return;
  if (entry->cancel) {
    log::Debugf("task:%v, calling cancel func", id);
    entry->cancel();
  }
  ScheduledTaskPtr item;
  {
    std::lock_guard lock(entry->state_mu);
    item = entry->task_item;
  }
  if (item && (entry->task.Type == kInterval || entry->task.Type == kCrontab)) item->Cancel();
  entry->SetState(kCanceled);
}

std::optional<TaskInfo> Registry::Get(std::string_view id) const {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return std::nullopt;
    entry = it->second;
  }
  std::lock_guard lock(entry->state_mu);
  return TaskInfo{entry->task, entry->state};
}

std::vector<std::string> Registry::IDs() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(tasks_.size());
  for (const auto& [id, entry] : tasks_) ids.push_back(id);
  return ids;
}

Registry& Default() {
  static Registry registry;
  return registry;
}

std::string RunWithContext(std::string_view description, TransientFunc fn, const ContextPtr& ctx) {
  return Default().RunWithContext(description, std::move(fn), ctx);
}
std::string RegisterTransientTask(std::string_view group, std::string_view description,
                                  TransientFunc fn, const ContextPtr& ctx) {
  return Default().RegisterTransientTask(group, description, std::move(fn), ctx);
}
std::string RegisterScheduleTask(ScheduleTask task) {
  return Default().RegisterScheduleTask(std::move(task));
}
void StopTask(std::string_view id) { Default().StopTask(id); }

}  // namespace qx::task
