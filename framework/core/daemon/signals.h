// The table of signal handlers that background mode serves: one handler per signal.
//
//   daemon::Handlers().Set(SIGHUP, [](int) { Reload(); return Error(); });
//   if (std::optional<daemon::SignalHandler> h = daemon::Handlers().Find(SIGTERM)) {
//     if (Error err = (*h)(SIGTERM); err == daemon::kErrStop) ... stop serving;
//   }
//
// A table starts with the termination signal (15), whose handler answers kErrStop. Nothing in
// this program serves the table; it is kept for background mode.
//
// Process-wide state of this file: the process's table (signals.cpp), guarded by its lock, so
// it may be read and changed from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/base/error.h"

namespace qx::daemon {

// "stop serve signals": a handler's answer that ends the serving of signals.
extern const Error kErrStop;

using SignalHandler = std::function<Error(int sig)>;

// The termination signal's handler of a new table: answers kErrStop.
Error StopHandler(int sig);

class SignalTable {
 public:
  SignalTable();
  SignalTable(const SignalTable&) = delete;
  SignalTable& operator=(const SignalTable&) = delete;

  // Replaces the handler of `sig`.
  void Set(int sig, SignalHandler handler);
  // The handler of `sig`, or none.
  std::optional<SignalHandler> Find(int sig) const;

 private:
  mutable std::mutex mu_;
  std::map<int, SignalHandler> handlers_;
};

// The process's table.
SignalTable& Handlers();

}  // namespace qx::daemon
