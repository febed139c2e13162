#include "platform/runtime/timer.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/runtime/processor.h"

namespace qx::runtime {
namespace detail {

// ---- the processors' timer heaps ----

namespace {

// Callers hold the processor's timer_mu. Only a timer that moves is written (its index);
// comparisons read the heap's own copies of the due times.
using Heap = std::vector<Processor::TimerEntry>;

void Place(Heap& h, size_t i, const Processor::TimerEntry& e) {
  h[i] = e;
  e.node->index = static_cast<int32_t>(i);
}
void SiftUp(Heap& h, size_t i) {
  const Processor::TimerEntry e = h[i];
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (h[parent].when <= e.when) break;
    Place(h, i, h[parent]);
    i = parent;
  }
  Place(h, i, e);
}
void SiftDown(Heap& h, size_t i) {
  const Processor::TimerEntry e = h[i];
  for (;;) {
    size_t l = 2 * i + 1, r = l + 1, m = i;
    Time least = e.when;
    if (l < h.size() && h[l].when < least) {
      m = l;
      least = h[l].when;
    }
    if (r < h.size() && h[r].when < least) m = r;
    if (m == i) break;
    Place(h, i, h[m]);
    i = m;
  }
  Place(h, i, e);
}
void HeapRemoveAt(Heap& h, size_t i) {
  TimerNode* t = h[i].node;
  size_t last = h.size() - 1;
  if (i != last) {
    Place(h, i, h[last]);
    h.pop_back();
    SiftDown(h, i);
    SiftUp(h, i);
  } else {
    h.pop_back();
  }
  t->index = -1;
}

}  // namespace

// Fires the due timers; returns the time of the next one (kNoDeadline for none).
Time RunTimers(Processor* p) {
  Time next = kNoDeadline;
  {
    std::lock_guard<std::mutex> lock(p->timer_mu);
    if (p->heap.empty()) return kNoDeadline;
    const Time now = Now();
    // The round's tasks may share this reading (RoundNow) instead of taking their own.
    if (ActiveVirtualClock() == nullptr) p->round_now = now;
    while (!p->heap.empty() && p->heap[0].when <= now) {
      p->due.push_back(p->heap[0].node);
      HeapRemoveAt(p->heap, 0);
    }
    if (!p->heap.empty()) next = p->heap[0].when;
  }
  for (TimerNode* t : p->due) t->fn(t);
  p->due.clear();
  return next;
}

Time NextTimer(Processor* p) {
  std::lock_guard<std::mutex> lock(p->timer_mu);
  return p->heap.empty() ? kNoDeadline : p->heap[0].when;
}

void DeadlineFired(TimerNode* n) {
  Waiter* w = static_cast<Waiter*>(n->arg);
  if (w->cancel && w->cancel(w)) {
    w->timed_out = true;
    Unpark(*w);
  }
}

void AddTimer(TimerNode* t) {
  Processor* p = t->proc;
  bool first;
  {
    std::lock_guard<std::mutex> lock(p->timer_mu);
    p->heap.push_back({t->when, t});
    SiftUp(p->heap, p->heap.size() - 1);
    first = t->index == 0;
  }
  if (first && tls_proc != p) Notify(p);
}

bool RemoveTimer(TimerNode* t) {
  Processor* p = t->proc;
  if (p == nullptr) return false;
  std::lock_guard<std::mutex> lock(p->timer_mu);
  if (t->index < 0) return false;
  HeapRemoveAt(p->heap, static_cast<size_t>(t->index));
  return true;
}

// ---- Timer ----

struct TimerState {
  std::mutex mu;
  TimerNode node;
  std::function<void()> fn;
  std::optional<Chan<Time>> ch;
  uint64_t run_id = 0;
  // Held while armed, so that a timer whose handles are gone still fires.
  std::shared_ptr<TimerState> self;
};

namespace {

void Fire(TimerNode* n) {
  auto* st = static_cast<TimerState*>(n->arg);
  std::shared_ptr<TimerState> keep;
  {
    std::lock_guard<std::mutex> lock(st->mu);
    // Reset may have armed it again since the heap let go of it.
    keep = st->node.index >= 0 ? st->self : std::move(st->self);
  }
  if (!keep) return;
  if (keep->ch) {
    keep->ch->TrySend(Now());
  } else if (Runtime* rt = g_runtime.load()) {
    SpawnUnlessEnding(rt, keep->fn);
  }
}

void Drop(TimerNode* n) {
  auto* st = static_cast<TimerState*>(n->arg);
  std::shared_ptr<TimerState> released;
  std::lock_guard<std::mutex> lock(st->mu);
  released = std::move(st->self);
}

Runtime* ActiveRuntime() {
  Runtime* rt = g_runtime.load();
  if (rt == nullptr) throw Panic("runtime: timer used outside Run");
  return rt;
}

// Arms st (locked by the caller) to fire d from now on the caller's processor.
void Arm(const std::shared_ptr<TimerState>& st, Runtime* rt, Duration d) {
  if (st->run_id != rt->id || st->node.proc == nullptr) {
    st->run_id = rt->id;
    st->node.proc = HomeProcessor();
    st->node.index = -1;
  }
  st->node.when = Now() + d;
  AddTimer(&st->node);
  st->self = st;
}

std::shared_ptr<TimerState> NewState() {
  auto st = std::make_shared<TimerState>();
  st->node.fn = Fire;
  st->node.drop = Drop;
  st->node.arg = st.get();
  return st;
}

}  // namespace
}  // namespace detail

bool Timer::Stop() {
  if (!s_) return false;
  std::shared_ptr<detail::TimerState> released;
  std::lock_guard<std::mutex> lock(s_->mu);
  detail::Runtime* rt = detail::g_runtime.load();
  if (rt == nullptr || rt->id != s_->run_id) return false;
  if (!detail::RemoveTimer(&s_->node)) return false;
  released = std::move(s_->self);
  return true;
}

bool Timer::Reset(Duration d) {
  if (!s_) return false;
  detail::Runtime* rt = detail::ActiveRuntime();
  std::shared_ptr<detail::TimerState> released;
  std::lock_guard<std::mutex> lock(s_->mu);
  bool was = rt->id == s_->run_id && detail::RemoveTimer(&s_->node);
  released = std::move(s_->self);
  detail::Arm(s_, rt, d);
  return was;
}

Timer AfterFunc(Duration d, std::function<void()> fn) {
  detail::Runtime* rt = detail::ActiveRuntime();
  Timer t;
  t.s_ = detail::NewState();
  t.s_->fn = std::move(fn);
  std::lock_guard<std::mutex> lock(t.s_->mu);
  detail::Arm(t.s_, rt, d);
  return t;
}

Timer NewTimer(Duration d) {
  detail::Runtime* rt = detail::ActiveRuntime();
  Timer t;
  t.s_ = detail::NewState();
  t.s_->ch = t.c_;
  std::lock_guard<std::mutex> lock(t.s_->mu);
  detail::Arm(t.s_, rt, d);
  return t;
}

}  // namespace qx::runtime
