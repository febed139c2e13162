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

#include "platform/runtime/stack.h"
#include "platform/runtime/time.h"
#include "platform/runtime/wait.h"

namespace qx::runtime::detail {

namespace bctx = boost::context::detail;

struct Task {
  enum class State : uint8_t { kRunnable, kRunning, kParked };
  enum class Action : uint8_t { kNone, kYield, kPark, kExit };

  bctx::fcontext_t ctx = nullptr;
  Stack stack;
  std::function<void()> fn;
  Processor* proc = nullptr;  // a task never leaves its processor
  Task* next = nullptr;       // run queue or inbox link
  Task* live_prev = nullptr;  // the processor's list of live tasks
  Task* live_next = nullptr;
  bool listed = false;
  State state = State::kRunnable;
  Action action = Action::kNone;
  // What Park asked for, read by the scheduler after the switch.
  bool (*commit)(void*) = nullptr;
  void* commit_arg = nullptr;
  Waiter* waiter = nullptr;
  Time deadline{};
  bool unwinding = false;         // parked while an exception was in flight
  bool cancel_requested = false;  // Run is ending: unwind at the next wait
  void* fake_stack = nullptr;     // AddressSanitizer's bookkeeping for this stack
};

struct Runtime;

struct Processor {
  int id = 0;
  Runtime* rt = nullptr;
  std::thread thread;
  bctx::fcontext_t sched_ctx = nullptr;
  Task* current = nullptr;

  // Local run queue, touched only by this processor's thread.
  Task* run_head = nullptr;
  Task* run_tail = nullptr;
  // Tasks made runnable by other threads: a lock-free stack, drained in arrival order.
  std::atomic<Task*> inbox{nullptr};
  std::atomic<bool> sleeping{false};
  std::atomic<bool> notified{false};
  std::atomic<bool> sweep{false};  // Run is ending: claim this processor's waiting tasks
  int epfd = -1;
  int evfd = -1;

  std::mutex timer_mu;
  std::vector<TimerNode*> heap;
  std::vector<TimerNode*> due;  // scratch for RunTimers

  Task* live = nullptr;    // tasks that have run here and not ended
  bool inbox_fed = false;  // tasks arrived through the inbox since the last sleep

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
};

// The active Run, or null. Set and cleared by Run on the calling thread.
extern std::atomic<Runtime*> g_runtime;
// Spawns fn unless Run is ending (for timers, which fire outside any task).
void SpawnUnlessEnding(Runtime* rt, const std::function<void()>& fn);

// Wakes a processor that may be sleeping in epoll_wait.
void Notify(Processor* p);
// Makes t runnable on its processor; any thread.
void Ready(Task* t);

// Called by the scheduler for each epoll event of a registered descriptor (platform/runtime
// poll.cpp).
void NetpollReady(void* desc, uint32_t events);

// Starting and ending the signal receiver around a Run (signal_hub.cpp).
void SignalsBeforeRun();
void SignalsAfterRun();

}  // namespace qx::runtime::detail
