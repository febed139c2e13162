// What the program runs once it is up, and its exit code.
//
//   runtime::Spawn([&app, stop] { DispatchRun(app, *stop); });    // StartApp
//
// DispatchRun, in this order, ending the process through ExitRun:
// 1. option `run` set: "running DSL based requests from %s" (debug), RunDSLFile. A code
//    other than 0 ends the process with it; 0 ends it with 0 unless `mixed` is on.
// 2. `requests` configured: "running YAML based requests" (debug), RunLoaderConfig of the
//    main request set (its requests moved out of `app`); the same rule for its code.
// 3. `tests` configured: "running test suite" (debug), the suite (runner::StartRunner) with
//    RunDSLFile and RunLoaderConfig as its runs; a test that did not succeed ends the process
//    with 1.
// 4. The process ends with 0.
// So without `mixed` only the first configured of the three runs; with `mixed` each runs in
// turn until one gives a code other than 0. An interrupt or a termination request ends the run
// it reaches early (load_run.h); after it nothing further starts: with `mixed` the process
// ends with the code of that run, and the suite starts no further test. One that comes before
// a run has begun to send (while its file is read and compiled, its set prepared, a test's
// gateway probed) keeps that run from starting (`stop`, stop_requests.h): the process ends
// at once with 0, and the suite marks that test and the later ones not run.
#pragma once

#include "domain/config.h"
#include "main/stop_requests.h"

namespace qx::main {

[[noreturn]] void DispatchRun(domain::AppConfig& app, StopRequests& stop);

// The shell's start callback: DispatchRun on a task of its own, with a StopRequests made
// before it; returns at once. `app` must outlive the process's run (from here on it is only
// read, but for the requests, which move to their run).
void StartApp(domain::AppConfig& app);

}  // namespace qx::main
