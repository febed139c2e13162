#include "platform/runtime/mutex.h"

#include "platform/base/error.h"

namespace qx::runtime {

void Mutex::Lock() {
  mu_.lock();
  if (!locked_) {
    locked_ = true;
    mu_.unlock();
    return;
  }
  // Woken by Unlock with the lock handed over (locked_ stays true).
  detail::ParkQueued(waiters_, mu_, kNoDeadline);
}

bool Mutex::TryLock() {
  std::lock_guard<std::mutex> lock(mu_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

void Mutex::Unlock() {
  mu_.lock();
  if (!locked_) {
    mu_.unlock();
    throw Panic("runtime: unlock of an unlocked Mutex");
  }
  detail::Waiter* w = waiters_.PopFront();
  if (w == nullptr) locked_ = false;
  mu_.unlock();
  if (w) detail::Unpark(*w);
}

namespace {

struct CondCommit {
  std::mutex* cv_mu;
  Mutex* m;
};

bool CondVarCommit(void* arg) {
  auto* c = static_cast<CondCommit*>(arg);
  c->cv_mu->unlock();
  c->m->Unlock();
  return true;
}

}  // namespace

bool CondVar::Wait(Mutex& m, Time deadline) {
  detail::Waiter w;
  w.cancel = detail::CancelQueued;
  mu_.lock();
  waiters_.PushBack(&w, &mu_);
  CondCommit c{&mu_, &m};
  try {
    detail::Park(w, deadline, CondVarCommit, &c);
  } catch (...) {
    m.Lock();
    throw;
  }
  m.Lock();
  return !w.timed_out;
}

void CondVar::Wait(Mutex& m) { Wait(m, kNoDeadline); }

void CondVar::Signal() {
  mu_.lock();
  detail::Waiter* w = waiters_.PopFront();
  mu_.unlock();
  if (w) detail::Unpark(*w);
}

void CondVar::Broadcast() {
  detail::WaitQueue all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    all = waiters_.TakeAll();
  }
  detail::UnparkAll(all);
}

}  // namespace qx::runtime
