// Chan<T>: a channel between tasks (and plain threads), bounded (capacity > 0) or unbuffered
// (capacity 0: a send waits for a receiver and hands the value over directly).
//
// A Chan is a cheap handle; copies refer to the same channel, which lives as long as any
// handle does. Operations are const: they act on the channel, not on the handle. Values are
// received in the order they were sent. Closing wakes every waiting receiver and sender; receives
// then drain what is buffered and report the close after that.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/base/result.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/time.h"
#include "platform/runtime/wait.h"

namespace qx::runtime {

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity = 0) : s_(std::make_shared<State>(capacity)) {}

  // Sends v, waiting for room or a receiver. False when the channel is or gets closed (the
  // value is then dropped).
  bool Send(T v) const;
  // Sends v when that needs no waiting; false when full (no receiver waiting) or closed.
  bool TrySend(T v) const;
  // Receives a value, waiting for one; nullopt once the channel is closed and drained.
  std::optional<T> Recv() const;
  // Receives a value, waiting at most until the deadline: kErrTimeout when it passed first,
  // kErrChanClosed when the channel is closed and drained.
  Result<T> Recv(Time deadline) const;
  // Receives a value when one is there: kErrWouldBlock when none is, kErrChanClosed when
  // the channel is closed and drained.
  Result<T> TryRecv() const;
  // Closes the channel; closing again does nothing.
  void Close() const;

  size_t Len() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->count;
  }
  size_t Cap() const { return s_->cap; }
  bool Closed() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->closed;
  }

  // Identity: the same channel.
  friend bool operator==(const Chan& a, const Chan& b) { return a.s_ == b.s_; }

 private:
  enum class Status { kOk, kClosed, kEmpty };

  struct State {
    explicit State(size_t capacity)
        : cap(capacity), ring(capacity ? new std::optional<T>[capacity] : nullptr) {}
    mutable std::mutex mu;
    const size_t cap;
    std::unique_ptr<std::optional<T>[]> ring;
    size_t head = 0;
    size_t count = 0;
    bool closed = false;
    detail::WaitQueue recvq;  // slot: std::optional<T>* to fill
    detail::WaitQueue sendq;  // slot: T* to take
  };

  bool SendImpl(T& v, bool wait) const;
  Status RecvImpl(std::optional<T>& out, Time deadline, bool wait) const;
  // RecvImpl as a Result: the value, kErrChanClosed, or `empty` when nothing came.
  Result<T> RecvResult(Time deadline, bool wait, const Error& empty) const;

  std::shared_ptr<State> s_;
};

template <class T>
bool Chan<T>::SendImpl(T& v, bool wait) const {
  State& s = *s_;
  s.mu.lock();
  if (s.closed) {
    s.mu.unlock();
    return false;
  }
  if (detail::Waiter* r = s.recvq.PopFront()) {
    static_cast<std::optional<T>*>(r->slot)->emplace(std::move(v));
    r->ok = true;
    s.mu.unlock();
    detail::Unpark(*r);
    return true;
  }
  if (s.count < s.cap) {
    s.ring[(s.head + s.count) % s.cap].emplace(std::move(v));
    ++s.count;
    s.mu.unlock();
    return true;
  }
  if (!wait) {
    s.mu.unlock();
    return false;
  }
  detail::Waiter w;
  w.cancel = detail::CancelQueued;
  w.slot = &v;
  s.sendq.PushBack(&w, &s.mu);
  detail::Park(w, kNoDeadline, detail::UnlockCommit, &s.mu);
  return w.ok;
}

template <class T>
typename Chan<T>::Status Chan<T>::RecvImpl(std::optional<T>& out, Time deadline, bool wait) const {
  State& s = *s_;
  s.mu.lock();
  if (s.count > 0) {
    std::optional<T>& cell = s.ring[s.head];
    out.emplace(std::move(*cell));
    cell.reset();
    s.head = (s.head + 1) % s.cap;
    --s.count;
    // A waiting sender's value takes the freed place, keeping the order of sends.
    detail::Waiter* sender = s.sendq.PopFront();
    if (sender) {
      s.ring[(s.head + s.count) % s.cap].emplace(std::move(*static_cast<T*>(sender->slot)));
      ++s.count;
      sender->ok = true;
    }
    s.mu.unlock();
    if (sender) detail::Unpark(*sender);
    return Status::kOk;
  }
  if (detail::Waiter* sender = s.sendq.PopFront()) {
    out.emplace(std::move(*static_cast<T*>(sender->slot)));
    sender->ok = true;
    s.mu.unlock();
    detail::Unpark(*sender);
    return Status::kOk;
  }
  if (s.closed) {
    s.mu.unlock();
    return Status::kClosed;
  }
  if (!wait || (deadline != kNoDeadline && deadline <= Now())) {
    s.mu.unlock();
    return Status::kEmpty;
  }
  detail::Waiter w;
  w.cancel = detail::CancelQueued;
  w.slot = &out;
  s.recvq.PushBack(&w, &s.mu);
  detail::Park(w, deadline, detail::UnlockCommit, &s.mu);
  if (w.ok) return Status::kOk;
  return w.timed_out ? Status::kEmpty : Status::kClosed;
}

template <class T>
bool Chan<T>::Send(T v) const {
  return SendImpl(v, true);
}

template <class T>
bool Chan<T>::TrySend(T v) const {
  return SendImpl(v, false);
}

template <class T>
std::optional<T> Chan<T>::Recv() const {
  std::optional<T> out;
  RecvImpl(out, kNoDeadline, true);
  return out;
}

template <class T>
Result<T> Chan<T>::RecvResult(Time deadline, bool wait, const Error& empty) const {
  std::optional<T> out;
  switch (RecvImpl(out, deadline, wait)) {
    case Status::kOk:
      return std::move(*out);
    case Status::kClosed:
      return kErrChanClosed;
    case Status::kEmpty:
      break;
  }
  return empty;
}

template <class T>
Result<T> Chan<T>::Recv(Time deadline) const {
  return RecvResult(deadline, true, kErrTimeout);
}

template <class T>
Result<T> Chan<T>::TryRecv() const {
  return RecvResult(kNoDeadline, false, kErrWouldBlock);
}

template <class T>
void Chan<T>::Close() const {
  detail::WaitQueue receivers, senders;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->closed) return;
    s_->closed = true;
    receivers = s_->recvq.TakeAll();
    senders = s_->sendq.TakeAll();
  }
  detail::UnparkAll(receivers);
  detail::UnparkAll(senders);
}

}  // namespace qx::runtime
