#include "platform/runtime/timer.h"

#include <mutex>
#include <optional>

#include "platform/base/error.h"
#include "platform/runtime/processor.h"

namespace qx::runtime {
namespace detail {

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
