// Wait queues, and parking and waking tasks and plain threads (wait.h has the rules).
#include "platform/runtime/wait.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/runtime/processor.h"

namespace qx::runtime::detail {

void WaitQueue::PushBack(Waiter* w, std::mutex* mu) {
  w->queue = this;
  w->mu = mu;
  w->next = nullptr;
  w->prev = tail;
  if (tail) {
    tail->next = w;
  } else {
    head = w;
  }
  tail = w;
}

void WaitQueue::Remove(Waiter* w) {
  if (w->prev) {
    w->prev->next = w->next;
  } else {
    head = w->next;
  }
  if (w->next) {
    w->next->prev = w->prev;
  } else {
    tail = w->prev;
  }
  w->next = w->prev = nullptr;
  w->queue = nullptr;
}

WaitQueue WaitQueue::TakeAll() {
  WaitQueue all = *this;
  head = tail = nullptr;
  for (Waiter* w = all.head; w; w = w->next) w->queue = nullptr;
  return all;
}

void UnparkAll(WaitQueue& list) {
  for (Waiter* w = list.head; w;) {
    Waiter* next = w->next;  // read first: w may be gone once resumed
    Unpark(*w);
    w = next;
  }
  list.head = list.tail = nullptr;
}

Waiter* WaitQueue::PopFront() {
  Waiter* w = head;
  if (w) Remove(w);
  return w;
}

bool CancelQueued(Waiter* w) {
  std::lock_guard<std::mutex> lock(*w->mu);
  if (w->queue == nullptr) return false;
  w->queue->Remove(w);
  return true;
}

bool UnlockCommit(void* mu) {
  static_cast<std::mutex*>(mu)->unlock();
  return true;
}

bool ParkQueued(WaitQueue& q, std::mutex& mu, Time deadline) {
  if (deadline != kNoDeadline && deadline <= Now()) {
    mu.unlock();
    return false;
  }
  Waiter w;
  w.cancel = CancelQueued;
  q.PushBack(&w, &mu);
  Park(w, deadline, UnlockCommit, &mu);
  return !w.timed_out;
}

struct ThreadParker {
  std::mutex mu;
  std::condition_variable cv;
  bool signaled = false;
};

namespace {
thread_local ThreadParker tls_parker;
constexpr auto kThreadVirtualPoll = std::chrono::milliseconds(1);

void ThreadPark(Waiter& w, Time deadline, bool (*commit)(void*), void* arg) {
  ThreadParker* tp = &tls_parker;
  {
    std::lock_guard<std::mutex> lock(tp->mu);
    tp->signaled = false;
  }
  w.task = nullptr;
  w.thread = tp;
  if (commit && !commit(arg)) return;
  std::unique_lock<std::mutex> lock(tp->mu);
  if (deadline != kNoDeadline) {
    bool woken;
    if (ActiveVirtualClock() != nullptr) {
      // Virtual time moves without telling plain threads: look at it every millisecond.
      do {
        woken = tp->cv.wait_for(lock, kThreadVirtualPoll, [tp] { return tp->signaled; });
      } while (!woken && Now() < deadline);
    } else {
      woken = tp->cv.wait_until(lock, deadline, [tp] { return tp->signaled; });
    }
    if (woken) return;
    lock.unlock();
    if (w.cancel && w.cancel(&w)) {
      w.timed_out = true;
      return;
    }
    lock.lock();
  }
  tp->cv.wait(lock, [tp] { return tp->signaled; });
}
}  // namespace

void Park(Waiter& w, Time deadline, bool (*commit)(void*), void* arg) {
  Processor* p = tls_proc;
  Task* t = p ? p->current : nullptr;
  if (t == nullptr) {
    ThreadPark(w, deadline, commit, arg);
    return;
  }
  w.task = t;
  w.commit = commit;
  w.commit_arg = arg;
  w.timer.when = deadline;
  t->waiter = &w;
  // std::uncaught_exceptions() without its lookup of the thread's record: the processor
  // keeps where that is, and it holds the running task's count.
  t->unwinding = p->thread_eh->uncaught > 0;
  SwitchOut(t, Task::Action::kPark);
  t->waiter = nullptr;
  if (deadline != kNoDeadline) RemoveTimer(&w.timer);
  if (w.cancelled) throw Unwind{};
}

void Unpark(Waiter& w) {
  if (Task* t = w.task) {
    Ready(t);
    return;
  }
  ThreadParker* tp = w.thread;
  std::lock_guard<std::mutex> lock(tp->mu);
  tp->signaled = true;
  tp->cv.notify_one();
}

}  // namespace qx::runtime::detail
