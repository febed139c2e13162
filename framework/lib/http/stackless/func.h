// Worker-backed functions: a function run on a fixed set of worker tasks while the caller
// waits for its own job.
//
// The job queue holds 2048 jobs per processor thread and is never waited on: a call offered
// while it is full returns false at once without running the function. The workers (one per
// processor thread) start on the first call and run for the rest of the process.
#pragma once

#include <functional>
#include <memory>

namespace qx::http::stackless {

class Func {
 public:
  virtual ~Func() = default;
  // Runs the function with ctx on a worker and returns true once it has run, or returns false
  // at once when the job queue is full.
  virtual bool operator()(void* ctx) = 0;
};

// A missing function raises Panic("BUG: ...").
std::unique_ptr<Func> NewFunc(std::function<void(void*)> fn);
// Same, with an explicit queue capacity and number of workers (for tests).
std::unique_ptr<Func> NewFunc(std::function<void(void*)> fn, size_t queue_capacity, size_t workers);

}  // namespace qx::http::stackless
