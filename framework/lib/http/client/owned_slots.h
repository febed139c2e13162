// OwnedSlots<T>: one T per processor thread, which that thread (the slot's owner) changes
// without a lock and without an atomic read-modify-write, while any other thread may still
// reach any slot, more slowly.
//
//   OwnedSlots<Ring<Conn*>> lists;
//   lists.With(runtime::ProcessorIndex(), [&](Ring<Conn*>& l) { l.push_back(c); });
//
// - With(i, f) runs f(slot i) with nothing else touching slot i meanwhile, and returns what f
//   returns. f must be short: it must not suspend the task, block, or call With again.
// - The owner of slot i is processor thread i of the running Run (i < kSlots); every other
//   caller is a visitor: other processors, threads off the runtime, and processors numbered
//   kSlots and above (whose own slot is owned by another processor).
// - The owner's call costs two plain stores and one fence. It meets a visitor by an
//   asymmetric handshake: the owner marks itself inside, fences and looks for a visitor; a
//   visitor (serialised with other visitors by a mutex) marks itself, fences and waits for
//   the owner to leave. Of two that arrive together at least one sees the other, so they
//   never overlap; an owner that sees a visitor steps back and takes the visitors' way.
// - Visitors wait for an owner inside by spinning, then yielding the thread: owner sections
//   are a few instructions long, so the wait is short unless the owner's thread was
//   descheduled.
// - Slots outlive Runs of different processor counts unchanged.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/runtime/per_processor.h"
#include "platform/runtime/runtime.h"

namespace qx::http::detail {

template <class T>
class OwnedSlots {
 public:
  static constexpr size_t kSlots = runtime::PerProcessor<int>::kSlots;

  // Runs f(slot i) alone on slot i (see above).
  template <class F>
  decltype(auto) With(size_t i, F&& f) {
    return WithAs(runtime::ProcessorIndex(), i, std::forward<F>(f));
  }
  // The same for a caller that knows its runtime::ProcessorIndex() already.
  template <class F>
  decltype(auto) WithAs(int caller, size_t i, F&& f) {
    Slot& s = slots_.Slot(i);
    Stay stay(s, caller >= 0 && static_cast<size_t>(caller) == i % kSlots);
    return f(s.value);
  }

  // Slot i itself, for fields of T that are safe to read from any thread without With
  // (atomics that f publishes).
  const T& Peek(size_t i) const { return slots_.Slot(i).value; }

 private:
  static constexpr int kSpins = 128;

  struct Slot {
    std::atomic<bool> owner_in{false};    // written by the owner only
    std::atomic<bool> visitor_in{false};  // written by visitors, under visitors_mu
    std::mutex visitors_mu;
    T value{};
  };

  // One caller's time in a slot. The owner marks itself in, fences and looks for a visitor;
  // when it sees one it steps back and enters as a visitor too. The visitors' way is kept out
  // of line: the owner's is the one that must be short.
  class Stay {
   public:
    Stay(Slot& s, bool owner) : s_(s) {
      if (owner) {
        s_.owner_in.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!s_.visitor_in.load(std::memory_order_acquire)) return;
        s_.owner_in.store(false, std::memory_order_release);
      }
      EnterAsVisitor();
    }
    ~Stay() {
      if (visitor_) {
        LeaveAsVisitor();
      } else {
        s_.owner_in.store(false, std::memory_order_release);
      }
    }
    Stay(const Stay&) = delete;
    Stay& operator=(const Stay&) = delete;

   private:
    [[gnu::noinline]] void EnterAsVisitor() {
      s_.visitors_mu.lock();
      visitor_ = true;
      s_.visitor_in.store(true, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      for (int spins = 0; s_.owner_in.load(std::memory_order_acquire); ++spins) {
        if (spins < kSpins) {
          CpuRelax();
        } else {
          std::this_thread::yield();
        }
      }
    }
    [[gnu::noinline]] void LeaveAsVisitor() {
      s_.visitor_in.store(false, std::memory_order_release);
      s_.visitors_mu.unlock();
    }

    Slot& s_;
    bool visitor_ = false;
  };

  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  runtime::PerProcessor<Slot> slots_;
};

}  // namespace qx::http::detail
