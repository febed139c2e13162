// Pool: runs submitted tasks on reusable worker tasks of the runtime.
//
//   Result<std::shared_ptr<Pool>> pool = pipeline::NewPool(4);           // at most 4 workers
//   Error err = (*pool)->SubmitSimpleTask([] { ... });               // runs on a worker
//   (*pool)->Release();                                              // refuse more, stop idle
//
// Contract:
//  - Capacity: at most Cap() workers run at once (-1: no limit). Running() counts workers
//    that exist, busy or idle; it never exceeds the capacity, also under contention (a new
//    worker is counted under the lock before it starts). Tune changes the capacity.
//  - A submit takes an idle worker (the most recently returned one), or starts a new one
//    when the capacity allows, or waits until a worker returns. With Nonblocking it does not
//    wait; with MaxBlockingTasks at most that many callers wait. Without a worker it fails
//    with kErrPoolOverload; on a closed pool, also when the pool closes while it waits, with
//    kErrPoolClosed. A submit hands the task to the worker and returns; it does not wait
//    for the task to run.
//  - Workers idle for ExpiryDuration are stopped by the pool's purge task, which wakes every
//    ExpiryDuration.
//  - A task that raises ends its worker only: the failure goes to PanicHandler or to two
//    lines through Logger, unless the debug switch (log::DebugSwitch) is on; then it is not
//    caught and ends the process as any task failure does.
//  - Release closes the pool: idle workers stop at once, busy ones after their task.
//    ReleaseTimeout also waits until no worker runs. Reboot opens a closed pool again. A
//    pre-allocated pool that had idle workers when it was released keeps no idle workers
//    after a Reboot: its ring is gone, so each worker stops after its task.
//  - NewPool, the submits and the purge task need a running runtime (runtime::Run).
//  - Concurrency: every operation may be called from any task or thread. Workers keep the
//    pool alive while they run; Release lets them end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/pipeline/internal/spin_lock.h"
#include "framework/core/pipeline/pool_options.h"
#include "framework/core/pipeline/pool_task.h"
#include "framework/core/pipeline/worker_array.h"
#include "platform/base/result.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/event.h"

namespace qx::pipeline {

class Pool;

// A pool of `size` workers (size <= 0: no limit). Errors: kErrInvalidPoolExpiry for a
// negative ExpiryDuration, kErrInvalidPreAllocSize for PreAlloc with size <= 0.
Result<std::shared_ptr<Pool>> NewPool(int size, std::vector<Option> options = {});

namespace detail {
// A condition over the pool's spin lock: waiters park on an event of their own, linked into
// the list under the lock, so a wake-up between releasing the lock and parking is not lost.
class SpinCond {
 public:
  // Called with `lock` held; returns with it held again (also when the task is unwound).
  void Wait(internal::SpinLock& lock);
  // Called with the lock held.
  void Signal();
  void Broadcast();

 private:
  struct Waiter {
    runtime::Event woken;
    Waiter* next = nullptr;
    Waiter* prev = nullptr;
    bool linked = false;
  };
  void Unlink(Waiter* w);
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};
}  // namespace detail

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Error Submit(Task task);
  Error SubmitWithTag(Task task) { return Submit(std::move(task)); }
  // Runs fn on a worker without a context or parameters.
  Error SubmitSimpleTask(std::function<void()> fn);

  int32_t Running() const { return running_.load(std::memory_order_acquire); }
  int32_t Cap() const { return capacity_.load(std::memory_order_acquire); }
  // -1 without a limit, else Cap() - Running() (negative after a Tune down).
  int32_t Free() const;
  // Callers now waiting for a worker.
  int32_t Blocking() const { return blocking_.load(std::memory_order_relaxed); }
  bool IsClosed() const { return state_.load(std::memory_order_acquire) == kClosed; }

  // Sets a new capacity and wakes waiters that it lets through. Does nothing on a pool
  // without a limit, on a pre-allocated pool, or for size <= 0.
  void Tune(int size);
  void Release();
  // Releases, then waits up to d for every worker to end. Errors: "pool is already closed"
  // (a new error) on a closed pool, kErrTimeout when workers still run at the deadline.
  Error ReleaseTimeout(runtime::Duration d);
  void Reboot();

 private:
  friend Result<std::shared_ptr<Pool>> NewPool(int, std::vector<Option>);
  static constexpr int32_t kOpen = 0;
  static constexpr int32_t kClosed = 1;
  enum Heartbeat : int { kStop, kAck };

  Pool(int32_t capacity, Options options);
  // An idle or new worker, or null when none can be had; kErrPoolClosed when the pool
  // closed while the caller waited.
  Result<detail::Worker*> RetrieveWorker();
  // Starts a worker task; the caller has counted it in running_ already.
  detail::Worker* StartWorker();
  // Puts a worker that finished its task back among the idle ones; false: it must stop.
  bool RevertWorker(detail::Worker* w);
  void WorkerLoop(detail::Worker* w);
  void WorkerExited(detail::Worker* w);
  void StartPurge();
  void Purge(uint64_t generation);
  void Broadcast();

  Options options_;
  size_t queue_capacity_;
  std::atomic<int32_t> capacity_;
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> state_{kOpen};
  std::atomic<int32_t> blocking_{0};  // written under lock_
  std::atomic<uint64_t> purge_generation_{0};
  internal::SpinLock lock_;  // guards workers_ and the waiters of cond_
  detail::SpinCond cond_;
  std::unique_ptr<detail::WorkerArray> workers_;
  runtime::Chan<int> stop_heartbeat_{1};

  // Worker objects of stopped workers, for reuse; owns every worker object.
  std::mutex cache_mu_;
  std::vector<std::unique_ptr<detail::Worker>> all_workers_;
  std::vector<detail::Worker*> worker_cache_;
};

}  // namespace qx::pipeline
