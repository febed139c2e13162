// Background mode: the process starts a detached copy of itself that leads a new session.
//
//   daemon::Context ctx;
//   ctx.PidFileName = "app.pid";
//   ctx.LogFileName = "app.out";
//   Result<std::optional<pid_t>> child = ctx.Reborn();
//   if (!child) ... error;
//   if (*child) { print the child's pid; exit; }         // the parent
//   // the child goes on here; at its end:
//   ctx.Release();
//
// The parent starts the running executable again with `Args` (default: this process's own
// arguments) and `Env` (default: this environment) plus the marker QX_DAEMON_CHILD=1, in
// `WorkDir`, as the leader of a new session, with these descriptors: 0 the read end of a
// hand-over pipe, 1 and 2 the log file (opened for appending, made with LogFilePerm) or the
// null device, 3 the null device, 4 the pid file when one is named. The pid file is opened
// with PidFilePerm and locked (flock, exclusive, without waiting) by the parent before the
// child starts; the lock passes to the child with the descriptor and stays while it runs.
// The parent writes the Context as JSON (field names as below) to the pipe and closes what
// it opened.
//
// The child (WasReborn) reads the Context from descriptor 0, makes 0 a copy of the null
// device, writes its pid into the pid file, applies Umask when not 0 and changes its root to
// Chroot when set. Reborn in the child works once; a second call is EINVAL's error.
//
// With a Credential the child runs as that user, group and supplementary groups (set before
// it changes to WorkDir); without one as this process's. Every failure is returned; the
// parent removes its pid file when the child cannot start.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/process/child.h"

namespace qx::daemon {

// The marker variable in the child's environment.
inline constexpr std::string_view kMarkerName = "QX_DAEMON_CHILD";

// An open pid file with an exclusive advisory lock.
class LockFile {
 public:
  LockFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Takes the lock without waiting: "resource temporarily unavailable" style error when another
  // process holds it.
  Error Lock();
  Error Unlock();
  // Writes this process's id in decimal at the start, truncates the file there and syncs it.
  Error WritePid();
  Result<pid_t> ReadPid();
  // Unlocks, deletes the file and closes it.
  Error Remove();

 private:
  int fd_;
  std::string path_;
};

// Opens (creating with `perm`) the file for reading and writing.
Result<std::unique_ptr<LockFile>> OpenLockFile(const std::string& name, mode_t perm);
// The decimal pid at the start of the file.
Result<pid_t> ReadPidFile(const std::string& name);

// True when this process is the child of a Reborn (the marker's value is exactly "1").
bool WasReborn();

struct Context {
  std::string PidFileName;
  mode_t PidFilePerm = 0;  // 0640 when 0
  std::string LogFileName;
  mode_t LogFilePerm = 0;  // 0640 when 0
  std::string WorkDir;
  std::string Chroot;
  std::vector<std::string> Env;                   // NAME=VALUE; empty: this environment
  std::vector<std::string> Args;                  // empty: this process's arguments
  std::optional<process::Credential> Credential;  // none: this process's user and groups
  int Umask = 0;

  // The parent: the child's pid. The child: nullopt once its set-up is done.
  Result<std::optional<pid_t>> Reborn();
  // The process named by the pid file; nullopt without a pid file name or a live process.
  Result<std::optional<pid_t>> Search();
  // In the child: removes the pid file when there is one.
  Error Release();

 private:
  Result<std::optional<pid_t>> Parent();
  Error Child();
  std::unique_ptr<LockFile> pid_file_;
  bool child_done_ = false;
};

}  // namespace qx::daemon
