#include "main/run_exit.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>

#include "framework/app/exit.h"
#include "framework/core/global/callbacks.h"
#include "framework/core/keystore/keystore.h"
#include "framework/core/module/module.h"
#include "framework/core/util/atomic_id.h"
#include "framework/core/util/instance_lock.h"
#include "platform/log/log.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "runner/gateway.h"

namespace qx::main {
namespace {

// Who asks to end the process (EndProcess).
enum class Ender {
  kRun,    // the run's own end: ExitRun and RunFailure
  kPanic,  // an unrecoverable error that left a task
  kShell,  // the shell's shutdown path: a signal, an error of the main task
};

std::atomic<bool> g_exit_claimed{false};
std::atomic<bool> g_run_begun{false};

// Set once a run (kRun or kPanic) has claimed the end; never destroyed, as the process ends by
// _exit.
runtime::Event& RunClaimed() {
  static auto* event = new runtime::Event();
  return *event;
}

// Waits for the caller that claimed the end to end the process.
[[noreturn]] void Park() {
  for (;;) {
    if (runtime::InTask()) {
      runtime::Sleep(std::chrono::hours(1));
    } else {
      ::pause();
    }
  }
}

// The exit steps of a run's end, for the caller that claimed it.
[[noreturn]] void FinishExit(int code) {
  // A test's gateway must not outlive the program with its ports.
  runner::StopLiveGateway();
  try {
    module::Stop();
  } catch (const std::exception& e) {
    // The debug switch lets a module's failure through; the exit goes on regardless.
    log::Errorf("error on stopping modules: %s", e.what());
  }
  // A failure is logged by the save itself (the old file then stays). It fails a run that
  // passed: the next start would repeat the values this one sent.
  if (util::SnapshotPersistID() && code == 0) code = framework::kExitFailure;
  // A run shorter than the key derivation must not cut off the save of the store its start is
  // making: the store would be missing, or its temporary file left half written.
  keystore::AwaitOpening();
  // The instance lock goes with the process, as on the shell's way out: one left behind names
  // an ended process, and once another process gets that id every later start is refused as
  // if an instance were running. Only a lock this process placed is removed.
  util::ClearInstanceLock();
  framework::ExitProcess(code);
}

// Every ending of the process passes here. The first caller claims the end; every later one
// leaves it to that one. `code` is the status of a run's end (the shell's path has its own):
// - kRun: claimed, the exit steps on the caller's task and status `code`; else it parks.
// - kPanic (called under the runtime's report lock, so it must not block): claimed, the exit
//   steps with `code` on a task of their own, or at once without them when no task can start
//   any more; else nothing. It returns either way, and the panicking task ends quietly.
// - kShell: once BeginRun was called, the run is first given up to kRunEndGrace to end by
//   itself (an interrupt or a termination request also ends a load run, which then prints its
//   report and ends with its own code, so stopping a run neither loses the report nor turns
//   failed assertions into status 0). Claimed, it returns and the shell's shutdown path ends
//   the process; else it parks.
void EndProcess(Ender who, int code) {
  if (who == Ender::kShell && g_run_begun.load(std::memory_order_acquire) &&
      RunClaimed().Wait(runtime::Now() + kRunEndGrace)) {
    Park();
  }
  const bool claimed = !g_exit_claimed.exchange(true, std::memory_order_acq_rel);
  if (claimed && who != Ender::kShell) RunClaimed().Set();
  switch (who) {
    case Ender::kRun:
      if (!claimed) Park();
      FinishExit(code);
    case Ender::kPanic:
      if (!claimed) return;
      try {
        runtime::Spawn([code] { FinishExit(code); });
      } catch (...) {
        framework::ExitProcess(code);
      }
      return;
    case Ender::kShell:
      if (!claimed) Park();
      return;
  }
}

}  // namespace

void ExitRun(int code) {
  EndProcess(Ender::kRun, code);
  std::abort();  // not reached: EndProcess never returns to a run
}

void RunFailure(std::string_view text) {
  log::Errorf("%s", text);
  ExitRun(1);
}

void RunFailure(const Error& err) { RunFailure(err.Message()); }

void BeginRun() { g_run_begun.store(true, std::memory_order_release); }

void InstallRunExit() {
  runtime::SetPanicPolicy(runtime::PanicPolicy::kContinue);
  runtime::SetPanicReporter([](const Panic& p) {
    log::Errorf("%s", framework::PanicText(p));
    EndProcess(Ender::kPanic, 1);
  });
  global::RegisterShutdownCallback([] { EndProcess(Ender::kShell, 0); });
}

}  // namespace qx::main
