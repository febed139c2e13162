#include "main/run_exit.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>

#include "framework/app/exit.h"
#include "framework/core/global/callbacks.h"
#include "framework/core/module/module.h"
#include "framework/core/util/atomic_id.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"

namespace qx::main {
namespace {

std::atomic<bool> g_exit_claimed{false};

// True for the one caller that may end the process.
bool ClaimExit() { return !g_exit_claimed.exchange(true, std::memory_order_acq_rel); }

// Waits for the path that claimed the exit to end the process.
[[noreturn]] void Park() {
  for (;;) {
    if (runtime::InTask()) {
      runtime::Sleep(std::chrono::hours(1));
    } else {
      ::pause();
    }
  }
}

std::string PanicText(const Panic& p) {
  std::string text = p.message();
  if (p.cause() && p.cause().Message() != p.message()) {
    text += ": ";
    text += p.cause().Message();
  }
  return text;
}

// The exit steps, for the caller that claimed the exit.
[[noreturn]] void FinishExit(int code) {
  try {
    module::Stop();
  } catch (const std::exception& e) {
    // The debug switch lets a module's failure through; the exit goes on regardless.
    log::Errorf("error on stopping modules: %s", e.what());
  }
  // A failure is logged by the save itself; the old file then stays.
  (void)util::SnapshotPersistID();
  framework::ExitProcess(code);
}

}  // namespace

void ExitRun(int code) {
  if (!ClaimExit()) Park();
  FinishExit(code);
}

void RunFailure(std::string_view text) {
  log::Errorf("%s", text);
  ExitRun(1);
}

void RunFailure(const Error& err) { RunFailure(err.Message()); }

void RunFailure(const Panic& p) { RunFailure(PanicText(p)); }

void InstallRunExit() {
  // The report runs under the runtime's report lock, so it must not block: the exit steps
  // (which wait for the statsd module's last send) go to a task of their own, and the
  // panicking task ends quietly.
  runtime::SetPanicPolicy(runtime::PanicPolicy::kContinue);
  runtime::SetPanicReporter([](const Panic& p) {
    log::Errorf("%s", PanicText(p));
    if (!ClaimExit()) return;
    try {
      runtime::Spawn([] { FinishExit(1); });
    } catch (...) {
      framework::ExitProcess(1);  // no task can start any more: end without the steps
    }
  });
  global::RegisterShutdownCallback([] {
    if (!ClaimExit()) Park();
  });
}

}  // namespace qx::main
