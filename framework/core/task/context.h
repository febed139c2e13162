// `Context`: a cancellation signal handed to background work.
//
//   auto [ctx, cancel] = task::WithCancel(task::Background());
//   runtime::Spawn([ctx] { while (!ctx->Cancelled()) DoStep(); });
//   cancel();                       // every derived context is cancelled too
//
// Contract:
//   - Background() is never cancelled. A context made by WithCancel is cancelled by its
//     cancel function (idempotent, from any thread or task) or when its parent is.
//   - Err() is no error before cancellation and kErrCanceled after it.
//   - Done() waits (task or thread) until cancellation; Done(deadline) gives up at the
//     deadline and returns false.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/runtime/event.h"
#include "platform/runtime/time.h"

namespace qx::task {

// "context canceled"
extern const Error kErrCanceled;

class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool Cancelled() const { return done_.IsSet(); }
  Error Err() const { return Cancelled() ? kErrCanceled : Error(); }
  void Done() { done_.Wait(); }
  bool Done(runtime::Time deadline) { return done_.Wait(deadline); }

 private:
  friend std::pair<std::shared_ptr<Context>, std::function<void()>> WithCancel(
      const std::shared_ptr<Context>& parent);
  void Cancel();

  std::mutex mu_;
  std::vector<std::weak_ptr<Context>> children_;
  runtime::Event done_;
};

using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;

// The root context, never cancelled (one process-wide value).
ContextPtr Background();
// A child of `parent` (Background() when null) and the function that cancels it.
std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);

}  // namespace qx::task
