#include "platform/runtime/blocking.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/runtime/processor.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait.h"

namespace qx::runtime {
namespace detail {
namespace {

constexpr int kMaxHelpers = 64;
constexpr auto kIdleExit = std::chrono::seconds(30);

struct Job {
  void (*fn)(void*) = nullptr;
  void* arg = nullptr;
  Waiter* waiter = nullptr;  // the parked caller, or null for a detached job
  std::function<void()> detached;
  // Counts a detached job for the virtual clock while it runs.
  VirtualState* virtual_clock = nullptr;
};

// Process-wide: the helper threads and their queue. Never destroyed, so that helpers still
// running at exit find it.
struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job*> queue;
  int threads = 0;
  int idle = 0;
};
Pool& GetPool() {
  static Pool* pool = new Pool;
  return *pool;
}

void Helper() {
  Pool& pool = GetPool();
  std::unique_lock<std::mutex> lock(pool.mu);
  for (;;) {
    while (pool.queue.empty()) {
      ++pool.idle;
      bool got = pool.cv.wait_for(lock, kIdleExit, [&] { return !pool.queue.empty(); });
      --pool.idle;
      if (!got) {
        --pool.threads;
        return;
      }
    }
    Job* job = pool.queue.front();
    pool.queue.pop_front();
    lock.unlock();
    if (job->waiter) {
      Waiter* w = job->waiter;  // job lives on the caller's stack: done with it after this
      job->fn(job->arg);
      Unpark(*w);
    } else {
      try {
        job->detached();
      } catch (...) {
        std::fputs("runtime: a detached blocking call threw; ignored\n", stderr);
      }
      if (job->virtual_clock) job->virtual_clock->outside.fetch_sub(1);
      delete job;
    }
    lock.lock();
  }
}

void Submit(Job* job) {
  Pool& pool = GetPool();
  std::lock_guard<std::mutex> lock(pool.mu);
  pool.queue.push_back(job);
  if (pool.idle > static_cast<int>(pool.queue.size()) - 1) {
    pool.cv.notify_one();
  } else if (pool.threads < kMaxHelpers) {
    ++pool.threads;
    std::thread(Helper).detach();
  } else {
    pool.cv.notify_one();
  }
}

bool SubmitCommit(void* arg) {
  Submit(static_cast<Job*>(arg));
  return true;
}

}  // namespace

void RunBlocking(void (*fn)(void*), void* arg) {
  if (!InTask()) {
    fn(arg);
    return;
  }
  Waiter w;
  w.uncancellable = true;
  Job job;
  job.fn = fn;
  job.arg = arg;
  job.waiter = &w;
  OutsideWait outside;
  Park(w, kNoDeadline, SubmitCommit, &job);
}

}  // namespace detail

void BlockingDetached(std::function<void()> fn) {
  auto* job = new detail::Job;
  job->detached = std::move(fn);
  job->virtual_clock = detail::ActiveVirtualClock();
  if (job->virtual_clock) job->virtual_clock->outside.fetch_add(1);
  detail::Submit(job);
}

}  // namespace qx::runtime
