#include "framework/lib/http/stackless/func.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"

namespace qx::http::stackless {
namespace {

// The workers are helper threads of their own, one per processor thread: they live for the
// whole process, across runs of the task runtime (whose tasks end with each run). A caller
// waits on a runtime Event, so a caller on a task parks and leaves its processor thread to the
// other tasks; a caller on a plain thread blocks.
size_t ProcessorThreads() {
  int n = runtime::Processors();
  return n <= 0 ? 1 : static_cast<size_t>(n);
}

// Shared by the caller and the worker: the worker still holds it while it sets the event.
struct Job {
  void* ctx = nullptr;
  runtime::Event done;
};

// The queue and the function are shared with the workers, which run for the rest of the
// process: dropping the Func leaves them (idle) with state that stays valid.
struct State {
  std::function<void(void*)> fn;
  size_t capacity;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Job>> queue;
};

void Work(std::shared_ptr<State> st) {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(st->mu);
      st->cv.wait(lock, [&] { return !st->queue.empty(); });
      job = st->queue.front();
      st->queue.pop_front();
    }
    st->fn(job->ctx);
    job->done.Set();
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
    auto job = std::make_shared<Job>();
    job->ctx = ctx;
    {
      std::lock_guard<std::mutex> lock(st_->mu);
      if (st_->queue.size() >= st_->capacity) return false;
      st_->queue.push_back(job);
    }
    st_->cv.notify_one();
    job->done.Wait();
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
