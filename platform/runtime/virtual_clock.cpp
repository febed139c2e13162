#include "platform/runtime/virtual_clock.h"

#include <algorithm>
#include <mutex>

#include "platform/base/error.h"
#include "platform/runtime/processor.h"

namespace qx::runtime {
namespace detail {

std::atomic<VirtualState*> g_virtual_clock{nullptr};

Time VirtualNow(const VirtualState* vs) noexcept { return vs->Load(); }

WallTime VirtualWallNow(const VirtualState* vs) noexcept {
  return vs->wall_start + std::chrono::duration_cast<WallTime::duration>(vs->Load() - vs->start);
}

namespace {

// `cancel` of a stepper: the end of Run takes it off the list.
bool CancelStepper(Waiter* w) {
  auto* vs = static_cast<VirtualState*>(w->slot);
  std::lock_guard<std::mutex> lock(vs->mu);
  auto it = std::find_if(vs->steppers.begin(), vs->steppers.end(),
                         [w](Stepper* s) { return s->waiter == w; });
  if (it == vs->steppers.end()) return false;
  vs->steppers.erase(it);
  return true;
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

}  // namespace

void VirtualAfterRun(VirtualState* vs) {
  std::lock_guard<std::mutex> lock(vs->mu);
  for (Stepper* s : vs->steppers) {
    if (vs->Load() < s->target) vs->Store(s->target);
    s->waiter->ok = true;
    Unpark(*s->waiter);
  }
  vs->steppers.clear();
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

}  // namespace detail

VirtualClock::VirtualClock(WallTime wall_start) : s_(std::make_unique<detail::VirtualState>()) {
  if (detail::g_runtime.load() != nullptr) {
    throw Panic("runtime: a virtual clock installed while Run is active");
  }
  s_->start = Clock::now();
  s_->wall_start = wall_start;
  s_->Store(s_->start);
  detail::VirtualState* expected = nullptr;
  if (!detail::g_virtual_clock.compare_exchange_strong(expected, s_.get())) {
    throw Panic("runtime: a virtual clock is installed already");
  }
}

VirtualClock::~VirtualClock() { detail::g_virtual_clock.store(nullptr); }

Time VirtualClock::Now() const { return s_->Load(); }

void VirtualClock::SetAutoAdvance(bool on) {
  s_->auto_advance.store(on);
  if (detail::Runtime* rt = detail::g_runtime.load()) detail::NotifyAll(rt);
}

void VirtualClock::Advance(Duration d) {
  if (d <= Duration::zero()) return;
  detail::VirtualState& vs = *s_;
  vs.mu.lock();
  const Time target = vs.Load() + d;
  detail::Runtime* rt = detail::g_runtime.load();
  if (rt == nullptr) {
    vs.Store(target);
    vs.mu.unlock();
    return;
  }
  // The processors step time up to the target once the Run is quiescent.
  detail::Stepper stepper{target, nullptr};
  detail::Waiter w;
  w.cancel = detail::CancelStepper;
  w.slot = &vs;
  stepper.waiter = &w;
  vs.steppers.push_back(&stepper);
  detail::NotifyAll(rt);
  detail::Park(w, kNoDeadline, detail::UnlockCommit, &vs.mu);
}

}  // namespace qx::runtime
