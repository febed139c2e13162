#include "framework/core/util/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "framework/core/errors/errors.h"
#include "framework/core/util/file/file.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "platform/base/trim.h"
#include "platform/base/unique_fd.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::util {

namespace {

struct LockState {
  std::mutex mu;
  std::string path;
  bool placed = false;
};

LockState& TheLock() {
  static LockState* s = new LockState();  // process-wide, for the whole process
  return *s;
}

// Creates the lock file exclusively and writes the pid. kExists when the file is there.
enum class Place { kPlaced, kExists, kFailed };
Place TryPlace(const std::string& path, Error* err) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.Valid()) {
    if (errno == EEXIST) return Place::kExists;
    *err = file::PathError("open", path, errno);
    return Place::kFailed;
  }
  if ((*err = file::WriteAll(fd.Get(), std::to_string(::getpid()), path))) {
    fd.Reset();
    ::unlink(path.c_str());
    return Place::kFailed;
  }
  if (fd.Close() != 0) {
    *err = file::PathError("close", path, errno);
    ::unlink(path.c_str());
    return Place::kFailed;
  }
  return Place::kPlaced;
}

// The lock file's content; waits briefly while it is empty, since a starter that just
// created the file writes its id right after.
std::string ReadLock(const std::string& path) {
  std::string content;
  for (int i = 0; i < 20; ++i) {
    Result<std::string> r = FileGetContent(path);
    content = r ? *r : std::string();
    if (!content.empty() || !FileExists(path)) return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return content;
}

}  // namespace

std::string InstanceLockPath() {
  LockState& s = TheLock();
  std::lock_guard lock(s.mu);
  return s.path;
}

Error CheckInstanceLock(std::string_view data_dir) {
  LockState& s = TheLock();
  std::string path = CleanPath(JoinPath({data_dir, ".lock"}));
  {
    std::lock_guard lock(s.mu);
    s.path = path;
  }
  Error err;
  switch (TryPlace(path, &err)) {
    case Place::kPlaced: {
      {
        std::lock_guard lock(s.mu);
        s.placed = true;
      }
      log::Tracef("lock placed at:%s, pid:%v", path, static_cast<int64_t>(::getpid()));
      Result<std::string> abs = AbsPath(data_dir);
      log::Infof("workspace: %s", abs ? *abs : std::string(data_dir));
      return Error();
    }
    case Place::kFailed: {
      Error failed = format::Errorf("failed to place the lock file %s: %w", path, err);
      log::Errorf("%v", failed);
      return failed;
    }
    case Place::kExists:
      break;
  }
  // A lock written by hand or by a tool often ends with a line end: the id is what it names,
  // and the refusal shows it without the line break.
  const std::string content(TrimSpaces(ReadLock(path)));
  if (content.empty()) {
    (void)FileDelete(path);
    log::Debugf("missing pid in file [%v], remove the lock file and continue", path);
    return Error();
  }
  Result<int64_t> pid = ToInt(content);
  if (pid && *pid > 0 && *pid <= INT32_MAX) {
    Result<bool> alive = PidExists(static_cast<int32_t>(*pid));
    if (alive && !*alive) {
      (void)FileDelete(path);
      log::Debugf("pid [%v] exists, but process is gone, remove the lock file and continue", *pid);
      return Error();
    }
    if (*pid == ::getpid() || *pid == ::getppid()) {
      log::Debugf("pid lock [%v] exists, but it's you, let's continue", *pid);
      return Error();
    }
  }
  Error running = errors::Errorf(
      "lock file:%s exists, seems instance [%v] is already running, please remove it or set "
      "`allow_multi_instance` to `true`",
      path, content);
  log::Errorf("%v", running);
  return running;
}

void ClearInstanceLock() {
  LockState& s = TheLock();
  std::string path;
  {
    std::lock_guard lock(s.mu);
    if (!s.placed) return;
    path = s.path;
    s.placed = false;
  }
  if (Error err = FileDelete(path)) std::printf("%s\n", std::string(err.Message()).c_str());
}

Result<bool> PidExists(int32_t pid) {
  if (pid <= 0) return errors::Errorf("invalid pid %v", pid);
  if (::kill(pid, 0) == 0) return true;
  int e = errno;
  if (e == EPERM) return true;
  if (e == ESRCH) return false;
  return NewError(file::ErrnoReason(e), Error(), e);
}

bool CheckProcessExists(int pid) {
  if (pid <= 0) return false;  // signal 0 to 0 or -1 would address whole process groups
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace qx::util
