// The scheduler's own types: tasks, processors and the state of one Run. Internal to
// platform/runtime's sources.
#pragma once

#include <atomic>
#include <boost/context/detail/fcontext.hpp>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/poller.h"
#include "platform/runtime/stack.h"
#include "platform/runtime/time.h"
#include "platform/runtime/wait.h"

#ifdef QX_RUNTIME_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace qx::runtime::detail {

namespace bctx = boost::context::detail;

// The layout of the C++ runtime library's per-thread exception record (__cxa_eh_globals of
// the Itanium C++ ABI as libstdc++ lays it out): the exceptions being handled, innermost
// first, and the count of those thrown and not yet caught.
struct EhGlobals {
  void* caught = nullptr;
  unsigned int uncaught = 0;
#ifdef __ARM_EABI_UNWINDER__
  void* propagating = nullptr;
#endif
};

// The fields every switch reads or writes come first and fit one cache line, which the
// record starts: with hundreds of tasks taking turns, a switch then brings in one line of it.
struct alignas(64) Task {
  enum class State : uint8_t { kRunnable, kRunning, kParked };
  enum class Action : uint8_t { kNone, kYield, kPark, kExit };

  bctx::fcontext_t ctx = nullptr;  // made when the task first runs (Dispatch)
  Processor* proc = nullptr;       // a task never leaves its processor
  Task* next = nullptr;            // run queue or inbox link
  // The waiter of the task's Park (which also holds what the scheduler does after the
  // switch: its commit, its deadline).
  Waiter* waiter = nullptr;
  // The C++ runtime's record of the exceptions the task is handling and of those in flight,
  // kept per thread by the runtime library: installed on the thread while the task runs
  // (Dispatch), so that tasks sharing a thread keep their own.
  EhGlobals eh;
  State state = State::kRunnable;
  Action action = Action::kNone;
  bool listed = false;
  bool unwinding = false;         // parked while an exception was in flight
  bool cancel_requested = false;  // Run is ending: unwind at the next wait

  Stack stack;
  std::function<void()> fn;
  Task* live_prev = nullptr;  // the processor's list of live tasks
  Task* live_next = nullptr;
  void* fake_stack = nullptr;  // AddressSanitizer's bookkeeping for this stack
};

struct Runtime;

struct Processor {
  int id = 0;
  Runtime* rt = nullptr;
  std::thread thread;
  bctx::fcontext_t sched_ctx = nullptr;
  Task* current = nullptr;
  // The thread's exception record (Task::eh), looked up once when the loop starts: it stays
  // where it is for the thread's life, and Dispatch swaps it at every switch.
  EhGlobals* thread_eh = nullptr;

  // Local run queue, touched only by this processor's thread.
  Task* run_head = nullptr;
  Task* run_tail = nullptr;
  // Tasks made runnable by other threads: a lock-free stack, drained in arrival order.
  std::atomic<Task*> inbox{nullptr};
  std::atomic<bool> sleeping{false};
  std::atomic<bool> notified{false};
  std::atomic<bool> sweep{false};  // Run is ending: claim this processor's waiting tasks
  std::unique_ptr<Poller> poller;  // this processor's netpoller (poller.h)

  // A timer's due time is kept beside it in the heap: ordering the heap then reads only the
  // heap's own memory, not the timer records, which lie on the stacks of parked tasks.
  struct TimerEntry {
    Time when;
    TimerNode* node;
  };
  std::mutex timer_mu;
  std::vector<TimerEntry> heap;
  std::vector<TimerNode*> due;  // scratch for RunTimers

  // The time read first in the current scheduling round (kNoDeadline: not read yet), shared by
  // the tasks the round runs (RoundNow); a poll of the network begins the next round.
  Time round_now{};
  // Counts the processor's looks at the kernel (Poll): what the kernel may have told since a
  // moment of the current round, it tells at the next look at the earliest.
  uint64_t round = 0;

  Task* live = nullptr;       // tasks that have run here and not ended
  bool inbox_fed = false;     // tasks arrived through the inbox since the last sleep
  bool virtual_idle = false;  // waiting for work under a virtual clock (VirtualState::mu)

  const void* sched_stack_bottom = nullptr;
  size_t sched_stack_size = 0;
  void* sched_fake_stack = nullptr;

  void PushLocal(Task* t) {
    t->next = nullptr;
    if (run_tail) {
      run_tail->next = t;
    } else {
      run_head = t;
    }
    run_tail = t;
  }
  Task* PopLocal() {
    Task* t = run_head;
    if (t) {
      run_head = t->next;
      if (!run_head) run_tail = nullptr;
      t->next = nullptr;
    }
    return t;
  }
};

struct Runtime {
  uint64_t id = 0;  // distinguishes successive Runs
  std::vector<std::unique_ptr<Processor>> procs;
  std::atomic<uint32_t> next_proc{0};
  std::atomic<int64_t> live_tasks{0};
  std::atomic<bool> shutting_down{false};
  std::atomic<bool> stop{false};
  std::exception_ptr main_error;
  Netpoller netpoller = Netpoller::kEpoll;  // the backend of every processor's poller
  int virtual_idle = 0;                     // processors with virtual_idle set (VirtualState::mu)
};

// A caller of VirtualClock::Advance waiting for virtual time to reach `target`.
struct Stepper {
  Time target{};
  Waiter* waiter = nullptr;
};

// The state of an installed VirtualClock (virtual_clock.h has the rules it keeps).
struct VirtualState {
  std::atomic<int64_t> now_ns{0};  // the virtual Now() as nanoseconds since the clock's epoch
  Time start{};                    // the virtual Now() at installation
  WallTime wall_start{};
  std::atomic<bool> auto_advance{true};
  // Tasks parked on I/O without a deadline, plus helper-thread calls running: while any,
  // auto-advance holds time still.
  std::atomic<int64_t> outside{0};
  std::mutex mu;
  std::vector<Stepper*> steppers;  // guarded by mu

  Time Load() const { return Time(Duration(now_ns.load(std::memory_order_acquire))); }
  // Moves time to t (callers hold mu).
  void Store(Time t) { now_ns.store(t.time_since_epoch().count(), std::memory_order_release); }
};

inline VirtualState* ActiveVirtualClock() {
  return g_virtual_clock.load(std::memory_order_acquire);
}

// Counts a wait on the outside world (see VirtualState::outside) for its lifetime; costs one
// branch when no virtual clock is installed.
class OutsideWait {
 public:
  explicit OutsideWait(bool counts = true) : vs_(counts ? ActiveVirtualClock() : nullptr) {
    if (vs_) vs_->outside.fetch_add(1);
  }
  ~OutsideWait() {
    if (vs_) vs_->outside.fetch_sub(1);
  }
  OutsideWait(const OutsideWait&) = delete;
  OutsideWait& operator=(const OutsideWait&) = delete;

 private:
  VirtualState* vs_;
};

// Under a virtual clock: the idle step of processor p's loop (declares p idle, advances time
// when the whole Run is quiescent, else waits for I/O or a wake-up) (virtual_clock.cpp).
void VirtualIdle(Processor* p, VirtualState* vs);
// Wakes every processor of the Run so that an idle one looks again at the time (any thread).
void NotifyAll(Runtime* rt);
// After a Run under a virtual clock: lets plain-thread Advance callers still waiting go
// (virtual_clock.cpp).
void VirtualAfterRun(VirtualState* vs);

// The active Run, or null. Set and cleared by Run on the calling thread.
extern std::atomic<Runtime*> g_runtime;
// Spawns fn unless Run is ending (for timers, which fire outside any task).
void SpawnUnlessEnding(Runtime* rt, const std::function<void()>& fn);

// The processor whose loop runs on the calling thread, null on any other thread; set only by
// that loop (scheduler.cpp). CurrentProcessor() is the same for code outside the scheduler.
extern constinit thread_local Processor* tls_proc;

// Wakes a processor that may be sleeping in its poller.
inline void Notify(Processor* p) {
  if (p->sleeping.load() && !p->notified.exchange(true)) p->poller->Wake();
}

// Makes t runnable on its processor; any thread.
inline void Ready(Task* t) {
  Processor* p = t->proc;
  if (tls_proc == p) {
    t->state = Task::State::kRunnable;
    p->PushLocal(t);
    return;
  }
  Task* head = p->inbox.load(std::memory_order_relaxed);
  do {
    t->next = head;
  } while (!p->inbox.compare_exchange_weak(head, t));
  Notify(p);
}

// Tell AddressSanitizer that the thread moves to another stack (StartSwitch, before the
// jump) and has arrived there (FinishSwitch, after it); nothing without it.
inline void StartSwitch([[maybe_unused]] void** fake_stack_save,
                        [[maybe_unused]] const void* bottom, [[maybe_unused]] size_t size) {
#ifdef QX_RUNTIME_ASAN
  __sanitizer_start_switch_fiber(fake_stack_save, bottom, size);
#endif
}
inline void FinishSwitch([[maybe_unused]] void* fake_stack_save,
                         [[maybe_unused]] const void** bottom_old,
                         [[maybe_unused]] size_t* size_old) {
#ifdef QX_RUNTIME_ASAN
  __sanitizer_finish_switch_fiber(fake_stack_save, bottom_old, size_old);
#endif
}

// Leaves the running task t for its processor's scheduler, which then does `action`; returns
// when the task is resumed (never for kExit). On t's processor thread, from t's own stack.
inline void SwitchOut(Task* t, Task::Action action) {
  t->action = action;
  Processor* p = t->proc;
  StartSwitch(action == Task::Action::kExit ? nullptr : &t->fake_stack, p->sched_stack_bottom,
              p->sched_stack_size);
  bctx::transfer_t tr = bctx::jump_fcontext(p->sched_ctx, nullptr);
  p->sched_ctx = tr.fctx;
  FinishSwitch(t->fake_stack, nullptr, nullptr);
}

// The processors' timer heaps (timer.cpp; AddTimer and RemoveTimer are in wait.h).
// Fires p's due timers, on p's thread; returns the time of the next one (kNoDeadline: none).
Time RunTimers(Processor* p);
// The time of p's earliest timer (kNoDeadline: none); any thread.
Time NextTimer(Processor* p);
// The `fn` of a parked task's deadline timer (arg: its Waiter): when w->cancel claims the
// waiter, resumes it with timed_out set.
void DeadlineFired(TimerNode* n);

// Called by the poller for each readiness event of a registered descriptor, with poll(2)
// event bits (poll.cpp).
void NetpollReady(void* desc, uint32_t events);
// Called by the poller for the completion of transfer number seq of one direction of a
// descriptor (res: bytes or -errno) (poll.cpp).
void NetpollDone(void* desc, bool write, uint16_t seq, int32_t res);

// Starting and ending the signal receiver around a Run (signal_hub.cpp).
void SignalsBeforeRun();
void SignalsAfterRun();

}  // namespace qx::runtime::detail
