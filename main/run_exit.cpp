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
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "runner/gateway.h"

namespace qx::main {
namespace {

std::atomic<bool> g_exit_claimed{false};
std::atomic<bool> g_run_begun{false};

// Set once a run has claimed the exit; never destroyed, as the process ends by _exit.
runtime::Event& RunClaimed() {
  static auto* event = new runtime::Event();
  return *event;
}

// True for the one caller that may end the process.
bool ClaimExit() { return !g_exit_claimed.exchange(true, std::memory_order_acq_rel); }

// ClaimExit for a run's own ending.
bool ClaimRunExit() {
  if (!ClaimExit()) return false;
  RunClaimed().Set();
  return true;
}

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

// The exit steps, for the caller that claimed the exit.
[[noreturn]] void FinishExit(int code) {
  // A test's gateway must not outlive the program with its ports.
  runner::StopLiveGateway();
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
  if (!ClaimRunExit()) Park();
  FinishExit(code);
}

void RunFailure(std::string_view text) {
  log::Errorf("%s", text);
  ExitRun(1);
}

void RunFailure(const Error& err) { RunFailure(err.Message()); }

void RunFailure(const Panic& p) { RunFailure(framework::PanicText(p)); }

void BeginRun() { g_run_begun.store(true, std::memory_order_release); }

void InstallRunExit() {
  // The report runs under the runtime's report lock, so it must not block: the exit steps
  // (which wait for the statsd module's last send) go to a task of their own, and the
  // panicking task ends quietly.
  runtime::SetPanicPolicy(runtime::PanicPolicy::kContinue);
  runtime::SetPanicReporter([](const Panic& p) {
    log::Errorf("%s", framework::PanicText(p));
    if (!ClaimRunExit()) return;
    try {
      runtime::Spawn([] { FinishExit(1); });
    } catch (...) {
      framework::ExitProcess(1);  // no task can start any more: end without the steps
    }
  });
  global::RegisterShutdownCallback([] {
    // An interrupt or a termination request also reaches a load run, whose workers end their
    // round, print the report and end the process with the run's code; that ending is given
    // its time first, so that stopping a run neither loses the report nor turns failed
    // assertions into status 0.
    if (g_run_begun.load(std::memory_order_acquire)) {
      (void)RunClaimed().Wait(runtime::Now() + kRunEndGrace);
    }
    if (!ClaimExit()) Park();
  });
}

}  // namespace qx::main
