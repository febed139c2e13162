#include "framework/core/daemon/signals.h"

#include <signal.h>

namespace qx::daemon {

const Error kErrStop = NewError("stop serve signals");

Error StopHandler(int) { return kErrStop; }

SignalTable::SignalTable() { handlers_[SIGTERM] = StopHandler; }

void SignalTable::Set(int sig, SignalHandler handler) {
  std::lock_guard lock(mu_);
  handlers_[sig] = std::move(handler);
}

std::optional<SignalHandler> SignalTable::Find(int sig) const {
  std::lock_guard lock(mu_);
  auto it = handlers_.find(sig);
  if (it == handlers_.end()) return std::nullopt;
  return it->second;
}

SignalTable& Handlers() {
  static SignalTable table;
  return table;
}

}  // namespace qx::daemon
