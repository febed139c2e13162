// The one guarded way the program ends its process once the shell has started.
//
//   InstallRunExit();          // once, in main, before the shell starts
//   ...
//   ExitRun(code);             // dispatch: the exit code of what ran
//   RunFailure(err);           // a run failure: logged at error level, then ExitRun(1)
//
// Three callers may ask to end the process, and the first one ends it; whichever comes later
// waits (parks) until it has, so a run and the shell's shutdown path never both end it:
// - A run's own end, ExitRun(code): the test suite's live gateway stopped
//   (runner::StopLiveGateway), the modules stopped (the statsd module sends its last
//   interval), the sequence counters saved (a failed save turns a code 0 into 1), then
//   framework::ExitProcess(code) (log written out synchronously, standard streams flushed,
//   _exit), so that no static destructor runs under live tasks and threads. Safe from any
//   task or thread.
// - An unrecoverable error that leaves any task (a worker's, the dispatch task's, a helper's),
//   as InstallRunExit sets it up: a run failure, its text at error level, then the exit steps
//   of ExitRun(1) on a new task; the failing task ends and the runtime's own exit with status 2
//   is not used.
// - The shell's shutdown path (a signal, an error of the main task), through a shutdown
//   callback InstallRunExit registers. Once BeginRun was called, it first gives the run up to
//   kRunEndGrace to end by itself: an interrupt or a termination request also ends a load run,
//   which then prints its report and ends the process with its own code.
//
// Process-wide state of this file (run_exit.cpp): the claimed flag of the guard, the begun
// flag of BeginRun and the event a run's claim sets.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/base/error.h"

namespace qx::main {

[[noreturn]] void ExitRun(int code);

// Logs the text at error level and ends with ExitRun(1).
[[noreturn]] void RunFailure(std::string_view text);
[[noreturn]] void RunFailure(const Error& err);

void InstallRunExit();

// Marks the start of the dispatch (before its task starts).
void BeginRun();

// Long enough for a run told to end to do so in its own time: a load run's last round (its
// grace of 1 s) and then, in the test suite, the stop of the test's gateway (an interrupt,
// and a kill after 5 s when it ignores that), with room to spare on a loaded machine.
inline constexpr std::chrono::seconds kRunEndGrace{10};

}  // namespace qx::main
