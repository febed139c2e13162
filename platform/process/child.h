// Child processes, started from an argument list and never through a shell.
//
//   process::Command cmd{.argv = {"systemctl", "daemon-reload"}};
//   Result<process::Output> out = process::Run(cmd);      // combined stdout and stderr
//   if (out && !out->status.Success()) ... out->output ...
//
//   Result<pid_t> pid = process::Start({.argv = {exe, "-x"}, .new_session = true,
//                                       .fds = {{0, pipe_read}, {1, log_fd}, {2, log_fd}}});
//
// Contract:
//   - argv[0] names the program; a name without "/" is looked up on PATH. Every word reaches
//     the program as it stands: nothing is expanded, split or quoted.
//   - The child's environment is `env` when given, else this process's environment read
//     through process::Environ (never the C library's unguarded table).
//   - Descriptors: the child gets each `fds` entry's parent descriptor under the child's
//     number; every other descriptor of this process that has close-on-exec set stays out of
//     the child (descriptors 0-2 are inherited unless mapped). Parent descriptors may be any
//     numbers, also ones that are the targets of other entries.
//   - Waiting blocks a thread, so on a runtime task Wait and Run park the task and wait on a
//     helper thread (runtime::Blocking).
//   - Errors: a program that cannot be started is an error naming it ("start <argv0>: <reason>");
//     a child that ran and failed is no error: see its ExitStatus.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace qx::process {

struct Command {
  std::vector<std::string> argv;
  std::optional<std::vector<std::string>> env;  // NAME=VALUE texts; none: this process's
  std::string dir;                              // working directory; empty: this process's
  bool new_session = false;                     // the child leads a new session (setsid)
  std::vector<std::pair<int, int>> fds;         // {child descriptor, parent descriptor}
};

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;
  int signal = 0;
  bool Success() const { return signal == 0 && code == 0; }
  // "exit status 3" or "signal: killed" style text.
  std::string String() const;
};

struct Output {
  ExitStatus status;
  std::string output;  // standard output and standard error, interleaved as written
};

Result<pid_t> Start(const Command& cmd);
// Waits until the child ends and reaps it.
Result<ExitStatus> Wait(pid_t pid);
// Starts the command with standard input from the null device and both output streams into
// one pipe, reads that to its end and waits for the child.
Result<Output> Run(const Command& cmd);

}  // namespace qx::process
