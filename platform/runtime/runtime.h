// The task runtime: many small blocking tasks (fibers) on a few processor threads.
//
//   int code = qx::runtime::Run([] {
//     qx::runtime::Spawn([] { ... });
//     return 0;
//   });
//
// Run starts the processor threads, runs `main` as the first task and returns what main
// returns (any type, void included) once main has returned and every other task has ended.
// Tasks still alive when main returns are unwound: their current or next blocking call
// (Sleep, Yield, a lock, a channel, a socket wait) throws a private exception that runs their
// destructors and ends them quietly at their root. So a task must not swallow exceptions
// with `catch (...)` without rethrowing. Run may be called again after it returned (one Run
// at a time per process); file descriptors registered in one Run belong to it.
//
// A task is never moved to another processor. Spawn places new tasks round-robin. Blocking
// calls that have no non-blocking form go through Blocking() (blocking.h).
//
// An unrecoverable error (qx::Panic, or any other exception) that leaves a task's function is
// caught at the task's root and handed to the panic policy: it is reported (by default
// "panic: <message>" on standard error) and then, by default, the process ends with status 2;
// with PanicPolicy::kContinue the other tasks go on. A Panic that leaves `main` is not
// subject to the policy: Run rethrows it to its caller after the other tasks ended.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/base/error.h"
#include "platform/runtime/time.h"

namespace qx::runtime {

// The number of processor threads the next Run starts; n <= 0 means one per core the process
// may run on (UsableCores). Takes effect at the next Run.
void SetProcessors(int n);
// The cores the calling thread may run on (its CPU affinity: a process started under taskset
// or in a container limited to some cores gets those), at least 1; the machine's count when
// the affinity cannot be read.
int UsableCores();
// The number of processor threads of the running Run, or of the next one.
int Processors();
// The index (0 to Processors()-1) of the processor thread running the caller, or -1 off the
// runtime's threads. Descriptors are registered with the processor that opens them, so work
// on one connection costs least on that processor.
int ProcessorIndex();

// The netpoller backend of the next Run (poll.h): kAuto (the default) takes io_uring when the
// kernel offers it and epoll otherwise; kEpoll forces epoll; kIoUring requires io_uring, and
// Run raises qx::Panic when the kernel refuses a ring. Takes effect at the next Run.
// (The program's users choose it with QX_NETPOLLER, read by the application shell.)
enum class Netpoller { kAuto, kEpoll, kIoUring };
void SetNetpoller(Netpoller which);
// The backend of the running Run (kEpoll or kIoUring), or outside Run the one the next Run
// asks for.
Netpoller CurrentNetpoller();
// "auto", "epoll" or "io_uring" to the backend; nullopt for any other text.
std::optional<Netpoller> ParseNetpoller(std::string_view name);

enum class PanicPolicy {
  kExit,      // report, then end the process with status 2 (the default)
  kContinue,  // report, and let the other tasks go on
};
void SetPanicPolicy(PanicPolicy policy);
// Replaces the report of a task's unrecoverable error (the default writes it to standard
// error). Called on the panicking task; must not throw.
void SetPanicReporter(std::function<void(const Panic&)> reporter);

namespace detail {
void RunMain(std::function<void()> main);
}  // namespace detail

template <class F>
std::invoke_result_t<F&> Run(F&& main) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    detail::RunMain([&main] { main(); });
  } else {
    std::optional<R> result;
    detail::RunMain([&main, &result] { result.emplace(main()); });
    return std::move(*result);
  }
}

// Starts fn as a new task. Raises qx::Panic outside Run, and when the system cannot give the
// task a stack (no memory or no mapping left); nothing is started then.
void Spawn(std::function<void()> fn);

// Lets the other runnable tasks of this processor run first.
void Yield();
// Suspends the calling task for d (returns at once when d <= 0).
void Sleep(Duration d);
void SleepUntil(Time when);

// True on a task.
bool InTask();
// True while a Run is active.
bool Running();

}  // namespace qx::runtime
