#include "framework/lib/http/stackless/func.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/error.h"

namespace qx::http::stackless {
namespace {

// Until the task runtime serves this package, the workers are plain threads and a waiting
// caller blocks its thread; the queue bound and the refusal of work when it is full are the
// same.
size_t ProcessorThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

struct Job {
  void* ctx = nullptr;
  bool done = false;
  std::mutex mu;
  std::condition_variable cv;
};

// The queue and the function are shared with the workers, which run for the rest of the
// process: dropping the Func leaves them (idle) with state that stays valid.
struct State {
  std::function<void(void*)> fn;
  size_t capacity;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job*> queue;
};

void Work(std::shared_ptr<State> st) {
  for (;;) {
    Job* job;
    {
      std::unique_lock<std::mutex> lock(st->mu);
      st->cv.wait(lock, [&] { return !st->queue.empty(); });
      job = st->queue.front();
      st->queue.pop_front();
    }
    st->fn(job->ctx);
    // Notify under the lock: the caller's Job lives on its stack and is gone once it sees done.
    std::lock_guard<std::mutex> lock(job->mu);
    job->done = true;
    job->cv.notify_one();
  }
}

class WorkerFunc final : public Func {
 public:
  WorkerFunc(std::function<void(void*)> fn, size_t capacity, size_t workers)
      : st_(std::make_shared<State>()), workers_(workers) {
    st_->fn = std::move(fn);
    st_->capacity = capacity;
  }

  bool operator()(void* ctx) override {
    std::call_once(started_, [this] {
      for (size_t i = 0; i < workers_; ++i) std::thread(Work, st_).detach();
    });
    Job job;
    job.ctx = ctx;
    {
      std::lock_guard<std::mutex> lock(st_->mu);
      if (st_->queue.size() >= st_->capacity) return false;
      st_->queue.push_back(&job);
    }
    st_->cv.notify_one();
    std::unique_lock<std::mutex> lock(job.mu);
    job.cv.wait(lock, [&] { return job.done; });
    return true;
  }

 private:
  std::shared_ptr<State> st_;
  const size_t workers_;
  std::once_flag started_;
};

}  // namespace

std::unique_ptr<Func> NewFunc(std::function<void(void*)> fn, size_t queue_capacity,
                              size_t workers) {
  if (!fn) throw Panic("BUG: the worker function must be set");
  return std::make_unique<WorkerFunc>(std::move(fn), queue_capacity, workers == 0 ? 1 : workers);
}

std::unique_ptr<Func> NewFunc(std::function<void(void*)> fn) {
  size_t threads = ProcessorThreads();
  return NewFunc(std::move(fn), 2048 * threads, threads);
}

}  // namespace qx::http::stackless
