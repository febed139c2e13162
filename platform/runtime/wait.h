// Parking and waking tasks: the one primitive every blocking operation of the runtime is built
// on. Internal to the runtime (and to packages that build their own wait structures with the
// same rules); application code uses Mutex, Chan, Event and friends.
//
// The rules:
//  - A waiter is put where wakers find it (a WaitQueue, a poll slot, a job) under that
//    structure's lock, and the lock is released by `commit`, which runs only after the
//    parking task is off its stack. So a waker can never resume a task that is still running.
//  - Exactly one party claims a parked waiter: a waker (by unlinking it under the lock) or the
//    deadline / the end of Run (through `cancel`). Only the claimer touches the waiter and
//    then calls Unpark once.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/runtime/time.h"

namespace qx::runtime::detail {

struct Task;
struct Processor;
struct ThreadParker;

// A timer on one processor's heap. `fn` runs on that processor's thread, outside any task; it
// must not block.
struct TimerNode {
  Time when{};
  void (*fn)(TimerNode*) = nullptr;
  void* arg = nullptr;
  // Called instead of fn for a timer still pending when Run ends (may be null).
  void (*drop)(TimerNode*) = nullptr;
  Processor* proc = nullptr;  // the processor whose heap holds it
  int32_t index = -1;         // position in the heap; -1 when not on it
};

struct WaitQueue;

struct Waiter {
  Task* task = nullptr;            // the parked task, or null when a plain thread waits
  ThreadParker* thread = nullptr;  // the parked thread
  // Claims the waiter for its deadline or for the end of Run: true when it took the waiter
  // away from every waker, false when a waker claimed it first (and will Unpark it).
  bool (*cancel)(Waiter*) = nullptr;
  // Links of a WaitQueue, guarded by *mu.
  Waiter* next = nullptr;
  Waiter* prev = nullptr;
  WaitQueue* queue = nullptr;  // non-null while linked
  std::mutex* mu = nullptr;
  void* slot = nullptr;        // what the waker hands over (a channel value)
  bool ok = false;             // set by the waker
  bool timed_out = false;      // set when `cancel` claimed the waiter
  bool cancelled = false;      // set when the end of Run claimed it; Park then unwinds the task
  bool uncancellable = false;  // the end of Run must wait for a normal wake (Blocking)
  // What a task's Park asked the scheduler for, read after the switch: the commit and its
  // argument, and in timer.when the deadline (kNoDeadline: none).
  bool (*commit)(void*) = nullptr;
  void* commit_arg = nullptr;
  TimerNode timer;
};

// An intrusive FIFO of waiters, guarded by its owner's mutex.
struct WaitQueue {
  Waiter* head = nullptr;
  Waiter* tail = nullptr;
  bool empty() const { return head == nullptr; }
  void PushBack(Waiter* w, std::mutex* mu);
  Waiter* PopFront();
  void Remove(Waiter* w);
  // Unlinks every waiter (they keep their next links) and returns them as a list for
  // UnparkAll, to be called after the lock is released.
  WaitQueue TakeAll();
};

// Resumes every waiter of a list made by TakeAll.
void UnparkAll(WaitQueue& list);

// `cancel` for a waiter in a WaitQueue: unlinks it under its lock when still linked.
bool CancelQueued(Waiter* w);
// `commit` that unlocks the std::mutex it is given.
bool UnlockCommit(void* mu);

// Waits in q, q's lock `mu` held by the caller and released here: returns false at once when
// the deadline has passed, else parks until a waker claims the waiter (true) or the deadline
// does (false).
bool ParkQueued(WaitQueue& q, std::mutex& mu, Time deadline);

// Suspends the caller until Unpark(w). `commit(arg)` runs once the caller is suspended;
// when it returns false the caller resumes at once. With a deadline, w.cancel is called when
// it passes; when that claims the waiter, the caller resumes with w.timed_out set. Works on
// plain threads too (they block). When Run is ending and this task is to be unwound, throws
// the runtime's private unwind exception after the waiter has been claimed.
void Park(Waiter& w, Time deadline, bool (*commit)(void*), void* arg);
// Resumes the waiter; called once, by whoever claimed it, from any thread.
void Unpark(Waiter& w);

// Timers on processor heaps. AddTimer puts t on t->proc's heap (t->proc must be set);
// RemoveTimer returns true when it took t off before it fired.
void AddTimer(TimerNode* t);
bool RemoveTimer(TimerNode* t);

// The processor of the calling thread, or null off the runtime's threads.
Processor* CurrentProcessor();
// The processor a timer or a registration made by the caller belongs to: the caller's own,
// else a running processor; null when no Run is active.
Processor* HomeProcessor();
// The running task, or null.
Task* CurrentTask();

// Thrown into tasks that are still alive when Run ends, to unwind their stacks; caught at
// the task's root. Deliberately not a std::exception.
struct Unwind {};

}  // namespace qx::runtime::detail
