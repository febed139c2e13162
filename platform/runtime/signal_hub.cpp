#include "platform/runtime/signal_hub.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/processor.h"

namespace qx::runtime {
namespace {

constexpr int kHubSignals[] = {SIGINT, SIGTERM, SIGQUIT};

uint32_t Bit(int sig) {
  for (int i = 0; i < 3; ++i) {
    if (kHubSignals[i] == sig) return 1u << i;
  }
  return 0;
}

sigset_t HubSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHubSignals) sigaddset(&set, sig);
  return set;
}

// Process-wide: the subscriptions and the receiver thread (started by the first Run, never
// stopped; it blocks in sigwait).
struct Hub {
  std::mutex mu;
  std::vector<std::pair<Chan<int>, uint32_t>> subs;
  bool started = false;
  sigset_t saved_mask;  // the mask of Run's caller, restored when Run ends
};
Hub& GetHub() {
  static Hub* hub = new Hub;
  return *hub;
}

void Receive() {
  sigset_t set = HubSet();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    bool delivered = false;
    {
      Hub& hub = GetHub();
      std::lock_guard<std::mutex> lock(hub.mu);
      for (auto& [ch, mask] : hub.subs) {
        if (mask & Bit(sig)) {
          ch.TrySend(sig);
          delivered = true;
        }
      }
    }
    if (!delivered) {
      // Nobody listens: let the signal do what it does by default.
      signal(sig, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      raise(sig);
      pthread_sigmask(SIG_BLOCK, &one, nullptr);
    }
  }
}

}  // namespace

void BlockSignals() {
  sigset_t set = HubSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Subscribe(Chan<int> ch, std::initializer_list<int> signals) {
  uint32_t mask = 0;
  for (int sig : signals) mask |= Bit(sig);
  Hub& hub = GetHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  for (auto& [c, m] : hub.subs) {
    if (c == ch) {
      m |= mask;
      return;
    }
  }
  hub.subs.emplace_back(std::move(ch), mask);
}

void Unsubscribe(const Chan<int>& ch) {
  Hub& hub = GetHub();
  std::lock_guard<std::mutex> lock(hub.mu);
  std::erase_if(hub.subs, [&](const auto& s) { return s.first == ch; });
}

namespace detail {

void SignalsBeforeRun() {
  // Writes to a closed peer must fail with EPIPE rather than end the process.
  signal(SIGPIPE, SIG_IGN);
  Hub& hub = GetHub();
  sigset_t set = HubSet();
  pthread_sigmask(SIG_BLOCK, &set, &hub.saved_mask);
  std::lock_guard<std::mutex> lock(hub.mu);
  if (!hub.started) {
    hub.started = true;
    std::thread(Receive).detach();
  }
}

void SignalsAfterRun() {
  Hub& hub = GetHub();
  std::vector<std::pair<Chan<int>, uint32_t>> old;
  {
    std::lock_guard<std::mutex> lock(hub.mu);
    old.swap(hub.subs);
  }
  pthread_sigmask(SIG_SETMASK, &hub.saved_mask, nullptr);
}

}  // namespace detail
}  // namespace qx::runtime
