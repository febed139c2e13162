// Calls that block a thread (getaddrinfo, libcurl, waiting for a child process) run on a
// small process-wide pool of helper threads while the calling task parks, so its processor
// keeps running other tasks. Off the runtime's tasks the call simply runs in place.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace qx::runtime {

namespace detail {
// Runs fn(arg) on a helper thread and returns when it has finished. Not cut short by the end
// of Run: the task unwinds only after fn has returned.
void RunBlocking(void (*fn)(void*), void* arg);
}  // namespace detail

// Runs fn on a helper thread, parking the calling task until it returns; returns fn's result
// and rethrows what fn threw. fn must not use the task runtime's waiting operations.
template <class F>
std::invoke_result_t<F&> Blocking(F&& fn) {
  using Fn = std::remove_reference_t<F>;
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    struct Call {
      Fn* f;
      std::exception_ptr err;
    } call{&fn, nullptr};
    detail::RunBlocking(
        [](void* p) {
          auto* c = static_cast<Call*>(p);
          try {
            (*c->f)();
          } catch (...) {
            c->err = std::current_exception();
          }
        },
        &call);
    if (call.err) std::rethrow_exception(call.err);
  } else {
    struct Call {
      Fn* f;
      std::optional<R> result;
      std::exception_ptr err;
    } call{&fn, std::nullopt, nullptr};
    detail::RunBlocking(
        [](void* p) {
          auto* c = static_cast<Call*>(p);
          try {
            c->result.emplace((*c->f)());
          } catch (...) {
            c->err = std::current_exception();
          }
        },
        &call);
    if (call.err) std::rethrow_exception(call.err);
    return std::move(*call.result);
  }
}

// Runs fn on a helper thread without waiting for it (for work whose caller may give up
// first, such as a lookup bounded by a deadline). fn must own everything it touches.
void BlockingDetached(std::function<void()> fn);

}  // namespace qx::runtime
