// Child processes, started from an argument list and never through a shell.
//
//   process::Command cmd{.argv = {"systemctl", "daemon-reload"}};
//   Result<process::Output> out = process::Run(cmd);      // combined stdout and stderr
//   if (out && !out->status.Success()) ... out->output ...
//
//   Result<pid_t> pid = process::Start({.argv = {exe, "-x"}, .new_session = true,
//                                       .fds = {{0, pipe_read}, {1, log_fd}, {2, log_fd}}});
//
//   Result<std::unique_ptr<process::Child>> c = process::Child::Spawn({.argv = {exe}});
//   (*c)->Signal(SIGINT);
//   std::optional<ExitStatus> st = (*c)->Wait(runtime::Now() + std::chrono::seconds(5));
//   std::string text = (*c)->Output();                    // what it wrote so far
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
//   - Credential: the child takes the groups, then the group, then the user before it changes
//     to `dir` and runs the program, so the directory and the program are reached with the
//     child's own rights; a change the system refuses is the start's error.
//   - Errors: a program that cannot be started is an error naming it ("start <argv0>: <reason>");
//     a child that ran and failed is no error: see its ExitStatus.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/runtime/event.h"
#include "platform/runtime/time.h"

namespace qx::process {

// The user, group and supplementary groups a child runs as.
struct Credential {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // set as given, also when empty (then the child has none)
};

struct Command {
  std::vector<std::string> argv;
  std::optional<std::vector<std::string>> env;  // NAME=VALUE texts; none: this process's
  std::string dir;                              // working directory; empty: this process's
  bool new_session = false;                     // the child leads a new session (setsid)
  bool new_group = false;                       // the child leads a new process group
  std::vector<std::pair<int, int>> fds;         // {child descriptor, parent descriptor}
  std::optional<Credential> credential;         // none: this process's user and groups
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

// A child that runs beside its parent: standard input from the null device, standard output
// and standard error both into one pipe, and one watcher thread of its own that drains the
// pipe into a buffer and watches for the child's end.
// - Reaping: only this handle reaps the child (it must not be waited for elsewhere): the
//   watcher as soon as it ends, or destruction (groups, below). Signal sends nothing once the
//   child is reaped, so a signal never reaches a process that took over its pid.
// - Groups: a child started with `new_group` leads a process group of its own, and Signal
//   (destruction's SIGKILL included) goes to that whole group while the child is not reaped,
//   so a wrapper script's own children are stopped with it. Such a child is reaped only by
//   destruction: once it has ended it stays a zombie, which keeps its pid (the group's id)
//   from being reused, so the processes it left in its group (a server it started in the
//   background before it exited) can still be signalled, and are killed by destruction.
// - `on_exit` (may be empty) runs once on the watcher thread right after the child has ended,
//   before Wait returns for anyone; everything the child wrote is in Output() by then.
// - Destruction kills the child (SIGKILL) unless it was reaped, waits for its end, reaps it and
//   ends the watcher, also when a descendant still holds the pipe open.
// - Concurrency: every operation is safe from any task or thread. Wait parks a task and
//   blocks a plain thread.
class Child {
 public:
  using ExitFn = std::function<void(const ExitStatus&)>;

  // Starts the command (its `fds` are ignored: the streams are set as above). With
  // `output_limit` above 0 only the most recent output_limit bytes of what the child writes
  // are kept (see Output), so a child that writes without end takes bounded memory. Errors:
  // those of Start, and a failed pipe or pidfd.
  static Result<std::unique_ptr<Child>> Spawn(const Command& cmd, ExitFn on_exit = {},
                                              size_t output_limit = 0);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Sends `sig` unless the child has been reaped; true when it was sent.
  bool Signal(int sig);
  // Waits until the child has ended or the deadline (runtime clock; kNoDeadline: no limit)
  // passes: its status, or nothing at the deadline.
  std::optional<ExitStatus> Wait(runtime::Time deadline = runtime::kNoDeadline);
  bool Exited() const { return exited_.IsSet(); }
  // Everything the child wrote so far, in the order written; with an output limit, once more
  // was written, the line "[... N bytes of earlier output dropped ...]" and the last
  // output_limit bytes.
  std::string Output() const;

 private:
  Child(pid_t pid, bool group, int pidfd, int read_fd, int wake_fd, ExitFn on_exit,
        size_t output_limit);
  void Watch();
  // Appends what the pipe holds now; false at its end or on a read error.
  bool Drain();
  // Takes the status of the ended child, reaping it when `reap`, else leaving it a zombie.
  void Ended(bool reap);

  const pid_t pid_;
  const bool group_;  // the child leads its own process group
  const int pidfd_;
  const int read_fd_;
  const int wake_fd_;  // eventfd: tells the watcher to stop reading
  ExitFn on_exit_;
  const size_t output_limit_;
  mutable std::mutex mu_;  // guards reaped_, status_, output_ and dropped_
  bool reaped_ = false;
  ExitStatus status_;
  std::string output_;    // up to twice output_limit_ bytes, trimmed to it as it grows past that
  uint64_t dropped_ = 0;  // bytes trimmed from the front
  runtime::Event exited_;
  std::thread watcher_;
};

}  // namespace qx::process
