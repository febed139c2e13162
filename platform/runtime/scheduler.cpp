// Processors, task switching, parking, timers and Run.
//
// Process-wide state of the runtime lives here: the active Run (g_runtime), the settings
// (processor count, panic policy and reporter) and the per-thread current processor. The
// installed virtual clock (g_virtual_clock, time.h) lives in virtual_clock.cpp.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/runtime/processor.h"
#include "platform/runtime/runtime.h"

#ifdef QX_RUNTIME_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace qx::runtime {
namespace detail {

std::atomic<Runtime*> g_runtime{nullptr};
std::atomic<uint64_t> g_run_seq{0};

namespace {

thread_local Processor* tls_proc = nullptr;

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
// A processor that has had tasks to run for this long without a pause, with some still
// queued, hands half of them to a sleeping processor (Balance); one takes over the tasks it
// wakes of sleeping processors (Adopt) only while fewer than kAdoptBelow wait in its queue.
// So light work gathers on few processors, and a burst spreads over them again.
constexpr Duration kBusyShed = std::chrono::milliseconds(1);
constexpr int kAdoptBelow = 16;
// A sleeping processor whose timers another one watches (SleepInPoller) still wakes this long
// after its first timer was due, should the watcher be held up by a task that runs long.
constexpr Duration kWatchBackstop = std::chrono::milliseconds(100);
// Runtime::watch packs the watcher's id + 1 into its low bits and its wake-up time in
// microseconds above them; processors with larger ids never watch.
constexpr int kWatchIdBits = 12;
constexpr uint64_t kWatchIdMask = (uint64_t{1} << kWatchIdBits) - 1;

int64_t Nanos(Time t) { return t.time_since_epoch().count(); }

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

// Leaves the task for the scheduler; returns when the task is resumed (never for kExit).
void SwitchOut(Task* t, Task::Action action) {
  t->action = action;
  Processor* p = t->proc;
  StartSwitch(action == Task::Action::kExit ? nullptr : &t->fake_stack, p->sched_stack_bottom,
              p->sched_stack_size);
  bctx::transfer_t tr = bctx::jump_fcontext(p->sched_ctx, nullptr);
  // Resumed, maybe by another processor than the one it left (Adopt, Shed).
  t->proc.load(std::memory_order_relaxed)->sched_ctx = tr.fctx;
  FinishSwitch(t->fake_stack, nullptr, nullptr);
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

// ---- timer heap (callers hold timer_mu) ----

void HeapSwap(std::vector<TimerNode*>& h, size_t a, size_t b) {
  std::swap(h[a], h[b]);
  h[a]->index = static_cast<int32_t>(a);
  h[b]->index = static_cast<int32_t>(b);
}
void SiftUp(std::vector<TimerNode*>& h, size_t i) {
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (h[parent]->when <= h[i]->when) break;
    HeapSwap(h, i, parent);
    i = parent;
  }
}
void SiftDown(std::vector<TimerNode*>& h, size_t i) {
  for (;;) {
    size_t l = 2 * i + 1, r = l + 1, m = i;
    if (l < h.size() && h[l]->when < h[m]->when) m = l;
    if (r < h.size() && h[r]->when < h[m]->when) m = r;
    if (m == i) return;
    HeapSwap(h, i, m);
    i = m;
  }
}
void HeapRemoveAt(std::vector<TimerNode*>& h, size_t i) {
  TimerNode* t = h[i];
  size_t last = h.size() - 1;
  if (i != last) {
    HeapSwap(h, i, last);
    h.pop_back();
    SiftDown(h, i);
    SiftUp(h, i);
  } else {
    h.pop_back();
  }
  t->index = -1;
}

// Publishes when p's first timer falls due (callers hold timer_mu).
void PublishNext(Processor* p) {
  p->next_due.store(p->heap.empty() ? INT64_MAX : Nanos(p->heap[0]->when),
                    std::memory_order_relaxed);
}

// Fires the due timers of q's heap on self's thread (q itself, or another processor while q
// sleeps); returns the time of q's next one (kNoDeadline for none).
Time RunTimers(Processor* q, Processor* self) {
  Time next = kNoDeadline;
  std::vector<TimerNode*>& due = self->due;
  {
    std::lock_guard<std::mutex> lock(q->timer_mu);
    if (q->heap.empty()) return kNoDeadline;
    const Time now = Now();
    // The round's tasks may share this reading (RoundNow) instead of taking their own.
    if (q == self && ActiveVirtualClock() == nullptr) self->round_now = now;
    while (!q->heap.empty() && q->heap[0]->when <= now) {
      TimerNode* t = q->heap[0];
      HeapRemoveAt(q->heap, 0);
      if (t->held) t->index = TimerNode::kFiring;
      due.push_back(t);
    }
    if (!q->heap.empty()) next = q->heap[0]->when;
    PublishNext(q);
  }
  for (TimerNode* t : due) {
    const bool held = t->held;  // a node that is not held may be gone once fn returned
    t->fn(t);
    if (held) {
      std::lock_guard<std::mutex> lock(q->timer_mu);
      t->index = -1;
    }
  }
  due.clear();
  return next;
}
Time RunTimers(Processor* p) { return RunTimers(p, p); }

// Fires the due timers of the sleeping processors (real clock only), so that they sleep on.
void FireOthers(Processor* self) {
  Runtime* rt = self->rt;
  int64_t now = -1;
  for (auto& qp : rt->procs) {
    Processor* q = qp.get();
    if (q == self || !q->sleeping.load(std::memory_order_relaxed)) continue;
    const int64_t due = q->next_due.load(std::memory_order_relaxed);
    if (due == INT64_MAX) continue;
    if (now < 0) now = Nanos(Now());
    if (due <= now) RunTimers(q, self);
  }
}

// The earliest timer of self's heap and of the sleeping processors' (kNoDeadline for none). A
// processor that is awake fires its own, and looks for itself when it goes to sleep.
Time EarliestTimer(Processor* self) {
  int64_t earliest = INT64_MAX;
  for (auto& q : self->rt->procs) {
    if (q.get() != self && !q->sleeping.load()) continue;
    earliest = std::min(earliest, q->next_due.load(std::memory_order_relaxed));
  }
  return earliest == INT64_MAX ? kNoDeadline : Time(Duration(earliest));
}

Time NextTimer(Processor* p) {
  std::lock_guard<std::mutex> lock(p->timer_mu);
  return p->heap.empty() ? kNoDeadline : p->heap[0]->when;
}

void DeadlineFired(TimerNode* n) {
  Waiter* w = static_cast<Waiter*>(n->arg);
  if (w->cancel && w->cancel(w)) {
    w->timed_out = true;
    Unpark(*w);
  }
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
  std::lock_guard<std::mutex> lock(p->live_mu);
  for (Task* t = p->live; t; t = t->live_next) {
    // A task handed to another processor is listed there when it runs next (List).
    if (t->proc.load(std::memory_order_relaxed) != p) continue;
    t->cancel_requested = true;
    if (t->state == Task::State::kParked && !t->unwinding) TryCancel(t);
  }
}

void Unlink(Processor* p, Task* t) {
  if (t->live_prev) {
    t->live_prev->live_next = t->live_next;
  } else {
    p->live = t->live_next;
  }
  if (t->live_next) t->live_next->live_prev = t->live_prev;
  t->live_prev = t->live_next = nullptr;
}

// Lists t among p's live tasks, taking it off the list of the processor it came from.
void List(Processor* p, Task* t) {
  if (Processor* old = t->listed_on) {
    std::lock_guard<std::mutex> lock(old->live_mu);
    Unlink(old, t);
  }
  {
    std::lock_guard<std::mutex> lock(p->live_mu);
    t->live_next = p->live;
    if (p->live) p->live->live_prev = t;
    p->live = t;
    t->listed_on = p;
  }
  if (p->rt->shutting_down.load()) t->cancel_requested = true;
}

void AfterPark(Processor* p, Task* t) {
  t->state = Task::State::kParked;
  if (t->commit && !t->commit(t->commit_arg)) {
    t->state = Task::State::kRunnable;
    p->PushLocal(t);
    return;
  }
  Waiter* w = t->waiter;
  if (w && t->deadline != kNoDeadline) {
    w->timer.when = t->deadline;
    w->timer.fn = DeadlineFired;
    w->timer.arg = w;
    w->timer.proc = p;
    w->timer.held = true;
    AddTimer(&w->timer);
  }
  if (t->cancel_requested && !t->unwinding) TryCancel(t);
}

void Finish(Processor* p, Task* t) {
  {
    std::lock_guard<std::mutex> lock(p->live_mu);
    Unlink(p, t);
  }
  ReleaseStack(t->stack);
  delete t;
  Runtime* rt = p->rt;
  if (rt->live_tasks.fetch_sub(1) == 1 && rt->shutting_down.load()) StopAll(rt);
}

void Dispatch(Processor* p, Task* t) {
  if (t->listed_on != p) List(p, t);
  p->current = t;
  t->state = Task::State::kRunning;
  StartSwitch(&p->sched_fake_stack, t->stack.bottom, t->stack.size);
  bctx::transfer_t tr = bctx::jump_fcontext(t->ctx, t);
  FinishSwitch(p->sched_fake_stack, nullptr, nullptr);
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
}

void PushInbox(Processor* p, Task* t) {
  Task* head = p->inbox.load(std::memory_order_relaxed);
  do {
    t->next = head;
  } while (!p->inbox.compare_exchange_weak(head, t));
}

// Hands half of p's run queue to a sleeping processor and wakes it.
void Shed(Processor* p) {
  Runtime* rt = p->rt;
  const size_t n = rt->procs.size();
  for (size_t i = 1; i < n; ++i) {
    Processor* q = rt->procs[(static_cast<size_t>(p->id) + i) % n].get();
    if (!q->sleeping.load(std::memory_order_relaxed)) continue;
    for (int k = p->run_len / 2; k > 0; --k) {
      Task* t = p->PopLocal();
      t->proc.store(q);
      PushInbox(q, t);
    }
    Notify(q);
    return;
  }
}

// Looked at every kPollEvery dispatches (real clock): sheds half of the queue once p has been
// busy for kBusyShed while another processor sleeps.
void Balance(Processor* p) {
  if (p->run_len < 2 || p->rt->sleepers.load(std::memory_order_relaxed) == 0) return;
  const Time now = Now();
  if (p->busy_since == kNoDeadline) {
    p->busy_since = now;
  } else if (now - p->busy_since >= kBusyShed) {
    p->busy_since = now;
    Shed(p);
  }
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

// Sleeps in the poller until work comes or a timer falls due (real clock). At most one
// sleeping processor watches: it wakes for the earliest timer of every processor and then
// fires the due timers of those still asleep (FireOthers), and the tasks they wake move to it
// (Adopt). Every other sleeper whose first timer falls due no sooner than the watcher wakes
// leaves that timer to it (and to any processor that is awake: they fire them too), waking
// only kWatchBackstop later should nobody have. Returns true when p watched.
bool SleepInPoller(Processor* p) {
  Runtime* rt = p->rt;
  const uint64_t me = static_cast<uint64_t>(p->id) + 1;
  const Time own = NextTimer(p);
  uint64_t seen = 0;
  // Claimed without a time first: a processor that sees the claim before the time is known
  // wakes for its own timers.
  if (me <= kWatchIdMask && rt->watch.compare_exchange_strong(seen, me)) {
    const Time until = EarliestTimer(p);
    const uint64_t us = until == kNoDeadline
                            ? uint64_t{1} << (63 - kWatchIdBits)
                            : static_cast<uint64_t>(std::max<int64_t>(Nanos(until) / 1000, 1));
    rt->watch.store((us << kWatchIdBits) | me);
    Poll(p, false, until);
    rt->watch.store(0);
    return true;
  }
  Time until = own;
  if (own != kNoDeadline) {
    const uint64_t watch_us = seen >> kWatchIdBits;
    const uint64_t own_us = static_cast<uint64_t>(std::max<int64_t>(Nanos(own) / 1000, 0));
    if (watch_us > 0 && watch_us <= own_us) until = own + kWatchBackstop;
  }
  Poll(p, false, until);
  return false;
}

void Loop(Processor* p) {
  tls_proc = p;
  Runtime* rt = p->rt;
  int ticks = 0;
  for (;;) {
    if (p->sweep.load(std::memory_order_relaxed) && p->sweep.exchange(false)) Sweep(p);
    DrainInbox(p);
    if (Task* t = p->PopLocal()) {
      Dispatch(p, t);
      if (++ticks % kPollEvery == 0) {
        RunTimers(p);
        if (ActiveVirtualClock() == nullptr) {
          FireOthers(p);
          Balance(p);
        }
        Poll(p, true, kNoDeadline);
      }
      continue;
    }
    RunTimers(p);
    if (ActiveVirtualClock() == nullptr) FireOthers(p);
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
    p->busy_since = kNoDeadline;
    if (VirtualState* vs = ActiveVirtualClock()) {
      VirtualIdle(p, vs);
      Poll(p, true, kNoDeadline);
      continue;
    }
    p->sleeping.store(true);
    rt->sleepers.fetch_add(1);
    if (p->inbox.load() != nullptr || p->sweep.load() || rt->stop.load()) {
      rt->sleepers.fetch_sub(1);
      p->sleeping.store(false);
      continue;
    }
    const bool watching = SleepInPoller(p);
    rt->sleepers.fetch_sub(1);
    p->sleeping.store(false);
    if (watching) FireOthers(p);
  }
  tls_proc = nullptr;
}

// Under vs->mu, with every processor of rt idle: moves virtual time one step when the Run is
// quiescent (see virtual_clock.h) and returns true; false when something may still happen
// without time moving.
bool TryAdvance(VirtualState* vs, Runtime* rt, Processor* self) {
  for (auto& p : rt->procs) {
    if (p->inbox.load() != nullptr || p->poller->Pending()) return false;
  }
  const Time now = vs->Load();
  Time earliest = kNoDeadline;
  for (auto& p : rt->procs) {
    Time t = NextTimer(p.get());
    if (t != kNoDeadline && (earliest == kNoDeadline || t < earliest)) earliest = t;
  }
  if (earliest != kNoDeadline && earliest <= now) {
    // A timer was added after its processor last looked: wake them all to run it.
    NotifyAll(rt);
    return false;
  }
  auto first = std::min_element(vs->steppers.begin(), vs->steppers.end(),
                                [](Stepper* a, Stepper* b) { return a->target < b->target; });
  Stepper* stepper = first == vs->steppers.end() ? nullptr : *first;
  if (stepper == nullptr) {
    if (earliest == kNoDeadline || !vs->auto_advance.load() || vs->outside.load() > 0) {
      return false;
    }
  } else if (earliest == kNoDeadline || earliest > stepper->target) {
    vs->Store(std::max(now, stepper->target));
    vs->steppers.erase(first);
    stepper->waiter->ok = true;
    Unpark(*stepper->waiter);
    return true;
  }
  vs->Store(earliest);
  for (auto& p : rt->procs) {
    if (p.get() != self) Notify(p.get());
  }
  return true;
}

void BeginShutdown(Runtime* rt) {
  rt->shutting_down.store(true);
  for (auto& p : rt->procs) {
    p->sweep.store(true);
    Notify(p.get());
  }
}

}  // namespace

// ---- waiting ----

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
  t->waiter = &w;
  t->deadline = deadline;
  t->commit = commit;
  t->commit_arg = arg;
  t->unwinding = std::uncaught_exceptions() > 0;
  SwitchOut(t, Task::Action::kPark);
  t->waiter = nullptr;
  if (deadline != kNoDeadline && !RemoveTimer(&w.timer)) AwaitFired(&w.timer);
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

void Notify(Processor* p) {
  if (p->sleeping.load() && !p->notified.exchange(true)) p->poller->Wake();
}

namespace {
// Makes t runnable on its own processor.
void Place(Task* t) {
  Processor* p = t->proc.load(std::memory_order_relaxed);
  if (tls_proc == p) {
    t->state = Task::State::kRunnable;
    p->PushLocal(t);
    return;
  }
  PushInbox(p, t);
  Notify(p);
}

// Takes over a task that this processor's scheduler woke (a timer it fired, an event of its
// poller) whose own processor sleeps, so that that one need not wake. Not for a wake-up by a
// running task, which may go on running for long; not under a virtual clock; not while Run
// ends, when the sleeping processor's list must keep its tasks for Sweep. The task is parked
// and claimed by the caller, so nothing else touches it; the sleeping processor's list lock
// keeps its Sweep out meanwhile.
bool Adopt(Processor* me, Processor* p, Task* t) {
  if (me->current != nullptr || me->run_len >= kAdoptBelow || !p->sleeping.load() ||
      ActiveVirtualClock() != nullptr) {
    return false;
  }
  std::unique_lock<std::mutex> lock(p->live_mu, std::try_to_lock);
  if (!lock.owns_lock() || p->rt->shutting_down.load()) return false;
  t->proc.store(me);
  lock.unlock();
  t->state = Task::State::kRunnable;
  me->PushLocal(t);
  return true;
}
}  // namespace

void Ready(Task* t) {
  Processor* me = tls_proc;
  Processor* p = t->proc.load(std::memory_order_relaxed);
  if (me != nullptr && me != p && Adopt(me, p, t)) return;
  Place(t);
}

void AddTimer(TimerNode* t) {
  Processor* p = t->proc;
  bool first;
  {
    std::lock_guard<std::mutex> lock(p->timer_mu);
    t->index = static_cast<int32_t>(p->heap.size());
    p->heap.push_back(t);
    SiftUp(p->heap, p->heap.size() - 1);
    first = t->index == 0;
    if (first) PublishNext(p);
  }
  // A sleeping processor looks again at when to wake (SleepInPoller).
  if (first && tls_proc != p) Notify(p);
}

bool RemoveTimer(TimerNode* t) {
  Processor* p = t->proc;
  if (p == nullptr) return false;
  std::lock_guard<std::mutex> lock(p->timer_mu);
  if (t->index < 0) return false;
  const bool first = t->index == 0;
  HeapRemoveAt(p->heap, static_cast<size_t>(t->index));
  if (first) PublishNext(p);
  return true;
}

void AwaitFired(TimerNode* t) {
  Processor* p = t->proc;
  if (p == nullptr) return;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(p->timer_mu);
      if (t->index != TimerNode::kFiring) return;
    }
    std::this_thread::yield();
  }
}

Processor* CurrentProcessor() { return tls_proc; }

void NotifyAll(Runtime* rt) {
  for (auto& p : rt->procs) Notify(p.get());
}

void VirtualIdle(Processor* p, VirtualState* vs) {
  Runtime* rt = p->rt;
  p->poller->Flush();  // the others judge quiescence by what the kernel has been asked
  p->sleeping.store(true);
  const Time due = NextTimer(p);
  if (p->inbox.load() != nullptr || p->sweep.load() || rt->stop.load() ||
      (due != kNoDeadline && due <= vs->Load())) {
    p->sleeping.store(false);
    return;
  }
  bool advanced;
  {
    std::lock_guard<std::mutex> lock(vs->mu);
    p->virtual_idle = true;
    ++rt->virtual_idle;
    advanced = rt->virtual_idle == static_cast<int>(rt->procs.size()) && TryAdvance(vs, rt, p);
    if (advanced) {
      p->virtual_idle = false;
      --rt->virtual_idle;
    }
  }
  if (!advanced) {
    // The events stay queued, so a processor deciding whether the Run is quiescent sees
    // them until this one has left the idle state (below) and takes them.
    p->poller->WaitPending();
    std::lock_guard<std::mutex> lock(vs->mu);
    p->virtual_idle = false;
    --rt->virtual_idle;
  }
  p->sleeping.store(false);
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
    if (!poller) throw Panic("runtime: " + std::string(poller.error().Message()));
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
    for (TimerNode* t : p->heap) {
      t->index = -1;
      if (t->drop) t->drop(t);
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
  return std::max(1u, std::thread::hardware_concurrency());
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
  t->proc.store(p, std::memory_order_relaxed);
  t->ctx = detail::bctx::make_fcontext(t->stack.top(), t->stack.size, detail::TaskEntry);
  rt->live_tasks.fetch_add(1);
  detail::Place(t);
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
// A sleeper is claimed by its timer (fired by its processor, or by another one while that
// sleeps) or by the end of Run: whichever comes first.
bool ClaimSleeper(detail::Waiter* w) { return !std::atomic_ref<bool>(w->ok).exchange(true); }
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
