#include "main/stop_requests.h"

#include <csignal>

#include "platform/runtime/signal_hub.h"

namespace qx::main {

StopRequests::StopRequests() : sig_(1) { runtime::Subscribe(sig_, {SIGINT, SIGTERM}); }

StopRequests::~StopRequests() { runtime::Unsubscribe(sig_); }

bool StopRequests::Seen() {
  if (!seen_) seen_ = sig_.TryRecv().has_value();
  return seen_;
}

}  // namespace qx::main
