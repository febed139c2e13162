#include "framework/core/pipeline/pool.h"

#include <string>

#include "framework/core/errors/errors.h"
#include "framework/core/errors/frame.h"
#include "framework/core/pipeline/pool_errors.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"

namespace qx::pipeline {

namespace {

constexpr runtime::Duration kDefaultExpiry = std::chrono::seconds(1);
constexpr runtime::Duration kReleasePollInterval = std::chrono::milliseconds(10);
constexpr size_t kMaxPanicStack = 4096;

// One hand-over slot lets a submitter on another processor thread go on at once; on a single
// processor thread the worker runs only once the submitter parks anyway, so none is needed.
size_t WorkerQueueCapacity() { return runtime::Processors() > 1 ? 1 : 0; }

}  // namespace

namespace detail {

void SpinCond::Wait(internal::SpinLock& lock) {
  Waiter w;
  w.linked = true;
  w.prev = tail_;
  if (tail_) {
    tail_->next = &w;
  } else {
    head_ = &w;
  }
  tail_ = &w;
  lock.Unlock();
  struct Relock {
    SpinCond* cond;
    internal::SpinLock& lock;
    Waiter& w;
    ~Relock() {
      lock.Lock();
      if (w.linked) cond->Unlink(&w);
    }
  } relock{this, lock, w};
  w.woken.Wait();
}

void SpinCond::Unlink(Waiter* w) {
  if (w->prev) {
    w->prev->next = w->next;
  } else {
    head_ = w->next;
  }
  if (w->next) {
    w->next->prev = w->prev;
  } else {
    tail_ = w->prev;
  }
  w->next = w->prev = nullptr;
  w->linked = false;
}

void SpinCond::Signal() {
  if (Waiter* w = head_) {
    Unlink(w);
    w->woken.Set();
  }
}

void SpinCond::Broadcast() {
  while (head_) Signal();
}

}  // namespace detail

Result<std::shared_ptr<Pool>> NewPool(int size, std::vector<Option> options) {
  Options opts;
  for (Option& apply : options) apply(opts);
  if (opts.ExpiryDuration < runtime::Duration::zero()) return kErrInvalidPoolExpiry;
  if (opts.ExpiryDuration == runtime::Duration::zero()) opts.ExpiryDuration = kDefaultExpiry;
  if (!opts.Logger) opts.Logger = DefaultLogger();
  if (opts.PreAlloc && size <= 0) return kErrInvalidPreAllocSize;
  std::shared_ptr<Pool> pool(new Pool(size > 0 ? size : -1, std::move(opts)));
  pool->StartPurge();
  return pool;
}

Pool::Pool(int32_t capacity, Options options)
    : options_(std::move(options)), queue_capacity_(WorkerQueueCapacity()), capacity_(capacity) {
  if (options_.PreAlloc) {
    workers_ = std::make_unique<detail::LoopQueue>(static_cast<size_t>(capacity));
  } else {
    workers_ = std::make_unique<detail::WorkerStack>();
  }
}

Pool::~Pool() = default;

int32_t Pool::Free() const {
  int32_t cap = Cap();
  return cap < 0 ? -1 : cap - Running();
}

Error Pool::SubmitSimpleTask(std::function<void()> fn) {
  return Submit(Task{.Handler = [fn = std::move(fn)](const std::shared_ptr<pipeline::Context>&,
                                                     const std::vector<value::Value>&) { fn(); },
                     .Params = {},
                     .Context = nullptr});
}

Error Pool::Submit(Task task) {
  if (IsClosed()) return kErrPoolClosed;
  Result<detail::Worker*> w = RetrieveWorker();
  if (!w) return w.error();
  if (*w == nullptr) return kErrPoolOverload;
  (*w)->tasks.Send(std::move(task));
  return {};
}

Result<detail::Worker*> Pool::RetrieveWorker() {
  std::unique_lock<internal::SpinLock> guard(lock_);
  if (detail::Worker* w = workers_->Detach()) return w;
  for (;;) {
    int32_t cap = Cap();
    // The new worker is counted before the lock is released: two submitters that both see
    // room for one more cannot both start one.
    if (cap < 0 || Running() < cap) {
      running_.fetch_add(1, std::memory_order_acq_rel);
      guard.unlock();
      return StartWorker();
    }
    if (options_.Nonblocking) return nullptr;
    if (options_.MaxBlockingTasks != 0 && Blocking() >= options_.MaxBlockingTasks) return nullptr;
    blocking_.fetch_add(1, std::memory_order_relaxed);
    cond_.Wait(lock_);
    blocking_.fetch_sub(1, std::memory_order_relaxed);
    if (IsClosed()) return kErrPoolClosed;
    if (detail::Worker* w = workers_->Detach()) return w;
  }
}

detail::Worker* Pool::StartWorker() {
  detail::Worker* w = nullptr;
  {
    std::lock_guard<std::mutex> cache(cache_mu_);
    if (!worker_cache_.empty()) {
      w = worker_cache_.back();
      worker_cache_.pop_back();
    } else {
      all_workers_.push_back(std::make_unique<detail::Worker>(queue_capacity_));
      w = all_workers_.back().get();
      w->pool = this;
    }
  }
  runtime::Spawn([self = shared_from_this(), w] { self->WorkerLoop(w); });
  return w;
}

void Pool::WorkerLoop(detail::Worker* w) {
  struct Exit {
    Pool* pool;
    detail::Worker* w;
    ~Exit() { pool->WorkerExited(w); }
  } exit{this, w};
  auto loop = [&] {
    while (std::optional<std::optional<Task>> next = w->tasks.Recv()) {
      if (!*next) return;
      Task& task = **next;
      task.Handler(task.Context, task.Params);
      if (!RevertWorker(w)) return;
    }
  };
  if (log::DebugSwitch()) {
    loop();
    return;
  }
  try {
    loop();
  } catch (const std::exception& e) {
    // Only failures are caught: the runtime's unwinding of a task is no std::exception.
    if (options_.PanicHandler) {
      options_.PanicHandler(e);
    } else {
      std::string stack =
          format::Sprintf("%+v", errors::Stack::Capture(0).Trace()).substr(0, kMaxPanicStack);
      const format::Arg value[] = {format::Arg(std::string_view(e.what()))};
      options_.Logger->Printf("worker exits from a panic: %v\n", value);
      const format::Arg trace[] = {format::Arg(std::string_view(stack))};
      options_.Logger->Printf("worker exits from panic: %s\n", trace);
    }
  }
}

void Pool::WorkerExited(detail::Worker* w) {
  running_.fetch_sub(1, std::memory_order_acq_rel);
  {
    std::lock_guard<std::mutex> cache(cache_mu_);
    worker_cache_.push_back(w);
  }
  std::lock_guard<internal::SpinLock> guard(lock_);
  cond_.Signal();
}

bool Pool::RevertWorker(detail::Worker* w) {
  int32_t cap = Cap();
  if ((cap > 0 && Running() > cap) || IsClosed()) {
    Broadcast();
    return false;
  }
  w->recycle_time = runtime::Now();
  std::lock_guard<internal::SpinLock> guard(lock_);
  if (IsClosed()) return false;
  if (workers_->Insert(w)) return false;
  cond_.Signal();
  return true;
}

void Pool::Broadcast() {
  std::lock_guard<internal::SpinLock> guard(lock_);
  cond_.Broadcast();
}

void Pool::StartPurge() {
  uint64_t generation = purge_generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
  runtime::Spawn([self = shared_from_this(), generation] { self->Purge(generation); });
}

void Pool::Purge(uint64_t generation) {
  runtime::Time next = runtime::Now() + options_.ExpiryDuration;
  std::vector<detail::Worker*> expired;
  for (;;) {
    Result<int> signal = stop_heartbeat_.Recv(next);
    if (signal) {
      stop_heartbeat_.TrySend(kAck);
      return;
    }
    next += options_.ExpiryDuration;
    // A Reboot after a Release starts a new purge task; this one then ends here instead of
    // purging beside it.
    if (IsClosed() || purge_generation_.load(std::memory_order_acquire) != generation) return;
    {
      std::lock_guard<internal::SpinLock> guard(lock_);
      const std::vector<detail::Worker*>& list = workers_->RetrieveExpiry(options_.ExpiryDuration);
      expired.assign(list.begin(), list.end());
    }
    for (detail::Worker* w : expired) w->Stop();
    expired.clear();
    if (Running() == 0) Broadcast();
  }
}

void Pool::Tune(int size) {
  int32_t cap = Cap();
  if (cap == -1 || size <= 0 || size == cap || options_.PreAlloc) return;
  capacity_.store(size, std::memory_order_release);
  if (size <= cap) return;
  std::lock_guard<internal::SpinLock> guard(lock_);
  if (size - cap == 1) {
    cond_.Signal();
  } else {
    cond_.Broadcast();
  }
}

void Pool::Release() {
  int32_t open = kOpen;
  if (!state_.compare_exchange_strong(open, kClosed, std::memory_order_acq_rel)) return;
  std::lock_guard<internal::SpinLock> guard(lock_);
  workers_->Reset();
  cond_.Broadcast();
}

Error Pool::ReleaseTimeout(runtime::Duration d) {
  if (IsClosed()) return errors::New("pool is already closed");
  if (stop_heartbeat_.TrySend(kStop)) {
    // Takes the purge task's acknowledgement, or the signal itself when the purge task has
    // not seen it yet; that one then ends at its next tick, as the pool is closed.
    std::optional<int> ack = stop_heartbeat_.Recv();
    (void)ack;
  }
  Release();
  runtime::Time deadline = runtime::Now() + d;
  while (runtime::Now() < deadline) {
    if (Running() == 0) return {};
    runtime::Sleep(kReleasePollInterval);
  }
  return kErrTimeout;
}

void Pool::Reboot() {
  int32_t closed = kClosed;
  if (state_.compare_exchange_strong(closed, kOpen, std::memory_order_acq_rel)) StartPurge();
}

}  // namespace qx::pipeline
