// Processors, task switching and Run. Parking and wait queues are in wait.cpp, the
// processors' timer heaps in timer.cpp and the virtual-time step in virtual_clock.cpp.
//
// Process-wide state of the runtime lives here: the active Run (g_runtime), the settings
// (processor count, panic policy and reporter) and the per-thread current processor. The
// installed virtual clock (g_virtual_clock, time.h) lives in virtual_clock.cpp.
#include <cxxabi.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/runtime/processor.h"
#include "platform/runtime/runtime.h"

namespace qx::runtime {
namespace detail {

std::atomic<Runtime*> g_runtime{nullptr};
std::atomic<uint64_t> g_run_seq{0};

// The processor whose loop runs on this thread (processor.h).
constinit thread_local Processor* tls_proc = nullptr;

namespace {

std::atomic<int> g_processors{0};
std::atomic<PanicPolicy> g_panic_policy{PanicPolicy::kExit};
std::atomic<Netpoller> g_netpoller{Netpoller::kAuto};
std::mutex g_reporter_mu;
std::function<void(const Panic&)>& Reporter() {
  static auto* reporter = new std::function<void(const Panic&)>;  // never destroyed
  return *reporter;
}

// A busy processor still looks at timers and the network this often (in dispatched tasks).
constexpr int kPollEvery = 61;
// How long an idle processor that just ran tasks watches its inbox before it sleeps.
constexpr Duration kSpin = std::chrono::microseconds(20);

void ReportPanic(const Panic& p) noexcept {
  {
    std::lock_guard<std::mutex> lock(g_reporter_mu);
    std::function<void(const Panic&)>& reporter = Reporter();
    if (reporter) {
      try {
        reporter(p);
      } catch (...) {
      }
    } else {
      std::string line = "panic: " + p.message();
      if (p.cause()) {
        line += " [";
        line += p.cause().Message();
        line += "]";
      }
      line += "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  }
  if (g_panic_policy.load() == PanicPolicy::kExit) {
    std::fflush(nullptr);
    _exit(2);
  }
}

void RunTaskBody(Task* t) {
  if (!t->cancel_requested) {
    try {
      std::function<void()> fn = std::move(t->fn);
      fn();
    } catch (const Unwind&) {
    } catch (const Panic& e) {
      ReportPanic(e);
    } catch (const std::exception& e) {
      ReportPanic(Panic(std::string("uncaught exception: ") + e.what()));
    } catch (...) {
      ReportPanic(Panic("uncaught exception"));
    }
  }
  t->fn = nullptr;  // a task that never ran drops its function here, on its own stack
}

void TaskEntry(bctx::transfer_t tr) {
  Task* t = static_cast<Task*>(tr.data);
  Processor* p = t->proc;
  p->sched_ctx = tr.fctx;
  FinishSwitch(nullptr, &p->sched_stack_bottom, &p->sched_stack_size);
  RunTaskBody(t);
  SwitchOut(t, Task::Action::kExit);
  __builtin_unreachable();
}

// ---- the processor loop ----

void StopAll(Runtime* rt) {
  rt->stop.store(true);
  for (auto& p : rt->procs) Notify(p.get());
}

void DrainInbox(Processor* p) {
  if (p->inbox.load(std::memory_order_relaxed) == nullptr) return;
  Task* list = p->inbox.exchange(nullptr, std::memory_order_acquire);
  p->inbox_fed = true;
  Task* reversed = nullptr;
  while (list) {
    Task* next = list->next;
    list->next = reversed;
    reversed = list;
    list = next;
  }
  while (reversed) {
    Task* next = reversed->next;
    reversed->state = Task::State::kRunnable;
    p->PushLocal(reversed);
    reversed = next;
  }
}

// Claims a parked task's waiter so that it resumes and unwinds.
void TryCancel(Task* t) {
  Waiter* w = t->waiter;
  if (w && !w->uncancellable && w->cancel && w->cancel(w)) {
    w->cancelled = true;
    w->timed_out = true;
    Ready(t);
  }
}

void Sweep(Processor* p) {
  DrainInbox(p);  // tasks already woken by others are runnable, not waiting: leave them be
  for (Task* t = p->live; t; t = t->live_next) {
    t->cancel_requested = true;
    if (t->state == Task::State::kParked && !t->unwinding) TryCancel(t);
  }
}

void AfterPark(Processor* p, Task* t) {
  t->state = Task::State::kParked;
  Waiter* w = t->waiter;  // set by every Park
  if (w->commit && !w->commit(w->commit_arg)) {
    t->state = Task::State::kRunnable;
    p->PushLocal(t);
    return;
  }
  if (w->timer.when != kNoDeadline) {
    w->timer.fn = DeadlineFired;
    w->timer.arg = w;
    w->timer.proc = p;
    AddTimer(&w->timer);
  }
  if (t->cancel_requested && !t->unwinding) TryCancel(t);
}

void Finish(Processor* p, Task* t) {
  if (t->live_prev) {
    t->live_prev->live_next = t->live_next;
  } else {
    p->live = t->live_next;
  }
  if (t->live_next) t->live_next->live_prev = t->live_prev;
  ReleaseStack(t->stack);
  delete t;
  Runtime* rt = p->rt;
  if (rt->live_tasks.fetch_sub(1) == 1 && rt->shutting_down.load()) StopAll(rt);
}

// The calling thread's exception record of the C++ runtime (Task::eh).
EhGlobals* ThreadEhGlobals() { return reinterpret_cast<EhGlobals*>(abi::__cxa_get_globals()); }

void Dispatch(Processor* p, Task* t) {
  if (!t->listed) {
    t->listed = true;
    t->live_next = p->live;
    if (p->live) p->live->live_prev = t;
    p->live = t;
    if (p->rt->shutting_down.load(std::memory_order_relaxed)) t->cancel_requested = true;
  }
  p->current = t;
  t->state = Task::State::kRunning;
  // The task's exceptions on the thread while it runs, the scheduler's (none) again after.
  EhGlobals* eh = p->thread_eh;
  EhGlobals sched;
  std::memcpy(&sched, eh, sizeof sched);
  std::memcpy(eh, &t->eh, sizeof t->eh);
  // A task's context is made where it first runs, not where it was spawned: making it is the
  // first touch of the stack's memory, slow on some machines, and a task starting thousands of
  // others would otherwise pay for all of them before any could run.
  if (t->ctx == nullptr) t->ctx = bctx::make_fcontext(t->stack.top(), t->stack.size, TaskEntry);
  StartSwitch(&p->sched_fake_stack, t->stack.bottom, t->stack.size);
  bctx::transfer_t tr = bctx::jump_fcontext(t->ctx, t);
  FinishSwitch(p->sched_fake_stack, nullptr, nullptr);
  std::memcpy(&t->eh, eh, sizeof t->eh);
  std::memcpy(eh, &sched, sizeof sched);
  p->current = nullptr;
  switch (t->action) {
    case Task::Action::kYield:
      t->ctx = tr.fctx;
      t->state = Task::State::kRunnable;
      p->PushLocal(t);
      break;
    case Task::Action::kPark:
      t->ctx = tr.fctx;
      AfterPark(p, t);
      break;
    case Task::Action::kExit:
      Finish(p, t);
      break;
    case Task::Action::kNone:
      break;
  }
}

// Waits for network readiness or a wake-up for at most until `until` (kNoDeadline: no
// limit; `immediate`: do not wait).
void Poll(Processor* p, bool immediate, Time until) {
  if (p->poller->Wait(immediate, until)) p->notified.store(false);
  p->round_now = kNoDeadline;
  ++p->round;
}

bool SpinForInbox(Processor* p) {
  // Real time on purpose: the spin trades CPU time for latency, whatever clock tasks see.
  const Time until = Clock::now() + kSpin;
  for (int i = 1;; ++i) {
    if (p->inbox.load(std::memory_order_relaxed) != nullptr) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 32 == 0 && Clock::now() >= until) return false;
  }
}

void Loop(Processor* p) {
  tls_proc = p;
  p->thread_eh = ThreadEhGlobals();
  Runtime* rt = p->rt;
  int ticks = 0;
  for (;;) {
    if (p->sweep.load(std::memory_order_relaxed) && p->sweep.exchange(false)) Sweep(p);
    DrainInbox(p);
    if (Task* t = p->PopLocal()) {
      Dispatch(p, t);
      if (++ticks % kPollEvery == 0) {
        RunTimers(p);
        Poll(p, true, kNoDeadline);
      }
      continue;
    }
    RunTimers(p);
    if (p->run_head) continue;
    if (rt->stop.load()) break;
    if (ticks > 0 && p->inbox_fed) {
      // Tasks handed over by other processors just ran here: more are likely to follow
      // soon, and waking a sleeping thread costs far more than a short spin. (Work that
      // comes from the network is found by the poller, so it does not spin.)
      p->inbox_fed = false;
      if (SpinForInbox(p)) continue;
    }
    ticks = 0;
    if (VirtualState* vs = ActiveVirtualClock()) {
      VirtualIdle(p, vs);
      Poll(p, true, kNoDeadline);
      continue;
    }
    p->sleeping.store(true);
    if (p->inbox.load() != nullptr || p->sweep.load() || rt->stop.load()) {
      p->sleeping.store(false);
      continue;
    }
    Poll(p, false, NextTimer(p));
    p->sleeping.store(false);
  }
  tls_proc = nullptr;
}

void BeginShutdown(Runtime* rt) {
  rt->shutting_down.store(true);
  for (auto& p : rt->procs) {
    p->sweep.store(true);
    Notify(p.get());
  }
}

}  // namespace

Processor* CurrentProcessor() { return tls_proc; }

void NotifyAll(Runtime* rt) {
  for (auto& p : rt->procs) Notify(p.get());
}

void SpawnUnlessEnding(Runtime* rt, const std::function<void()>& fn) {
  if (!rt->shutting_down.load()) Spawn(fn);
}

Processor* HomeProcessor() {
  if (tls_proc) return tls_proc;
  Runtime* rt = g_runtime.load(std::memory_order_acquire);
  return rt ? rt->procs[0].get() : nullptr;
}

Task* CurrentTask() { return tls_proc ? tls_proc->current : nullptr; }

// ---- Run ----

void RunMain(std::function<void()> main) {
  auto rt = std::make_unique<Runtime>();
  rt->id = ++g_run_seq;
  const int n = Processors();
  const Netpoller requested = g_netpoller.load();
  for (int i = 0; i < n; ++i) {
    auto p = std::make_unique<Processor>();
    p->id = i;
    p->rt = rt.get();
    // The first processor decides; the others follow it, so a Run has one backend.
    Result<std::unique_ptr<Poller>> poller = NewPoller(i == 0 ? requested : rt->netpoller);
    if (!poller) {
      throw Panic("runtime: cannot make processor thread " + std::to_string(i + 1) + " of " +
                  std::to_string(n) + ": " + std::string(poller.error().Message()));
    }
    p->poller = std::move(*poller);
    if (i == 0) {
      rt->netpoller =
          std::string_view(p->poller->Name()) == "epoll" ? Netpoller::kEpoll : Netpoller::kIoUring;
    }
    rt->procs.push_back(std::move(p));
  }
  Runtime* expected = nullptr;
  if (!g_runtime.compare_exchange_strong(expected, rt.get())) {
    throw Panic("runtime: Run called while another Run is active");
  }
  SignalsBeforeRun();

  Runtime* r = rt.get();
  Spawn([r, main = std::move(main)] {
    try {
      main();
    } catch (const Panic&) {
      r->main_error = std::current_exception();
    } catch (const std::exception& e) {
      r->main_error =
          std::make_exception_ptr(Panic(std::string("uncaught exception: ") + e.what()));
    } catch (...) {
      r->main_error = std::make_exception_ptr(Panic("uncaught exception"));
    }
    BeginShutdown(r);
  });
  for (auto& p : rt->procs) {
    Processor* proc = p.get();
    proc->thread = std::thread([proc] { Loop(proc); });
  }
  for (auto& p : rt->procs) p->thread.join();

  for (auto& p : rt->procs) {
    for (const Processor::TimerEntry& e : p->heap) {
      e.node->index = -1;
      if (e.node->drop) e.node->drop(e.node);
    }
    p->heap.clear();
    p->poller.reset();
  }
  g_runtime.store(nullptr);
  if (VirtualState* vs = ActiveVirtualClock()) VirtualAfterRun(vs);
  SignalsAfterRun();
  if (rt->main_error) std::rethrow_exception(rt->main_error);
}

}  // namespace detail

using detail::g_runtime;

void SetProcessors(int n) { detail::g_processors.store(n); }

int Processors() {
  if (detail::Runtime* rt = g_runtime.load()) return static_cast<int>(rt->procs.size());
  int n = detail::g_processors.load();
  if (n > 0) return n;
  return UsableCores();
}

int UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return n;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void SetPanicPolicy(PanicPolicy policy) { detail::g_panic_policy.store(policy); }

void SetNetpoller(Netpoller which) { detail::g_netpoller.store(which); }

Netpoller CurrentNetpoller() {
  if (detail::Runtime* rt = g_runtime.load()) return rt->netpoller;
  return detail::g_netpoller.load();
}

std::optional<Netpoller> ParseNetpoller(std::string_view name) {
  if (name == "auto") return Netpoller::kAuto;
  if (name == "epoll") return Netpoller::kEpoll;
  if (name == "io_uring") return Netpoller::kIoUring;
  return std::nullopt;
}

void SetPanicReporter(std::function<void(const Panic&)> reporter) {
  std::lock_guard<std::mutex> lock(detail::g_reporter_mu);
  detail::Reporter() = std::move(reporter);
}

void Spawn(std::function<void()> fn) {
  detail::Runtime* rt = g_runtime.load(std::memory_order_acquire);
  if (rt == nullptr) throw Panic("runtime: Spawn called outside Run");
  if (rt->stop.load(std::memory_order_relaxed)) return;
  detail::Processor* p =
      rt->procs[rt->next_proc.fetch_add(1, std::memory_order_relaxed) % rt->procs.size()].get();
  // The stack first: when the system has none to give, nothing has been made yet.
  const detail::Stack stack = detail::AcquireStack();
  auto* t = new detail::Task;
  t->stack = stack;
  t->fn = std::move(fn);
  t->proc = p;
  rt->live_tasks.fetch_add(1);
  detail::Ready(t);
}

Time RoundNow() noexcept {
  detail::Processor* p = detail::tls_proc;
  if (p == nullptr || detail::g_virtual_clock.load(std::memory_order_relaxed) != nullptr) {
    return Now();
  }
  if (p->round_now == kNoDeadline) p->round_now = Now();
  return p->round_now;
}

void Yield() {
  detail::Task* t = detail::CurrentTask();
  if (t == nullptr) {
    std::this_thread::yield();
    return;
  }
  if (t->cancel_requested && std::uncaught_exceptions() == 0) throw detail::Unwind{};
  detail::SwitchOut(t, detail::Task::Action::kYield);
}

namespace {
// A sleeper is claimed only by its timer or by the end of Run, both on its own processor.
bool ClaimSleeper(detail::Waiter* w) {
  if (w->ok) return false;
  w->ok = true;
  return true;
}
}  // namespace

void SleepUntil(Time when) {
  if (detail::CurrentTask() == nullptr) {
    if (detail::ActiveVirtualClock() == nullptr) {
      std::this_thread::sleep_until(when);
      return;
    }
    // A plain thread under a virtual clock waits for others to move the time.
    while (Now() < when) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  if (when <= Now()) return;
  detail::Waiter w;
  w.cancel = ClaimSleeper;
  detail::Park(w, when, nullptr, nullptr);
}

void Sleep(Duration d) {
  if (d <= Duration::zero()) return;
  SleepUntil(Now() + d);
}

bool InTask() { return detail::CurrentTask() != nullptr; }

int ProcessorIndex() {
  const detail::Processor* p = detail::CurrentProcessor();
  return p ? p->id : -1;
}

bool Running() { return g_runtime.load() != nullptr; }

}  // namespace qx::runtime
