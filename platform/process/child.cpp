#include "platform/process/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process/environ.h"
#include "platform/runtime/blocking.h"

namespace qx::process {

namespace {

Error Errno(std::string_view what, std::string_view name, int err) {
  std::string msg(what);
  if (!name.empty()) {
    msg += " ";
    msg += name;
  }
  msg += ": ";
  msg += std::strerror(err);
  return NewError(std::move(msg));
}

// Closes the descriptors it holds when it goes out of scope.
struct FdList {
  std::vector<int> fds;
  ~FdList() {
    for (int fd : fds) ::close(fd);
  }
};

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string ExitStatus::String() const {
  if (signal != 0) {
    const char* name = ::sigdescr_np(signal);
    return std::string("signal: ") + (name ? name : std::to_string(signal).c_str());
  }
  return "exit status " + std::to_string(code);
}

Result<pid_t> Start(const Command& cmd) {
  if (cmd.argv.empty() || cmd.argv[0].empty()) return NewError("start: no program named");
  const std::string& prog = cmd.argv[0];

  // The parent descriptors are first copied above every child number, so that one entry's
  // dup2 can never overwrite the source of a later one.
  int above = 3;
  for (const auto& [child, parent] : cmd.fds) above = std::max(above, child + 1);
  FdList copies;
  for (const auto& [child, parent] : cmd.fds) {
    int fd = ::fcntl(parent, F_DUPFD_CLOEXEC, above);
    if (fd < 0) return Errno("start", prog, errno);
    copies.fds.push_back(fd);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } cleanup{&actions, &attr};

  for (size_t i = 0; i < cmd.fds.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, copies.fds[i], cmd.fds[i].first);
  }
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.dir.c_str());

  // The runtime blocks the termination signals in every thread; the child must start with
  // an empty mask and default handlers, or it could not be interrupted.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (cmd.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> argv = cmd.argv;
  std::vector<std::string> env = cmd.env ? *cmd.env : Environ();
  std::vector<char*> argv_p = Pointers(argv);
  std::vector<char*> env_p = Pointers(env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, prog.c_str(), &actions, &attr, argv_p.data(), env_p.data());
  if (rc != 0) return Errno("start", prog, rc);
  return pid;
}

Result<ExitStatus> Wait(pid_t pid) {
  int status = 0;
  int err = runtime::Blocking([&] {
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  });
  if (err != 0) return Errno("wait", std::to_string(pid), err);
  ExitStatus out;
  if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  } else {
    out.code = WEXITSTATUS(status);
  }
  return out;
}

Result<Output> Run(const Command& cmd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Errno("pipe", "", errno);
  FdList read_end{{p[0]}};
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) {
    ::close(p[1]);
    return Errno("open", "/dev/null", errno);
  }
  Command with_io = cmd;
  with_io.fds.insert(with_io.fds.begin(), {{0, null_fd}, {1, p[1]}, {2, p[1]}});
  Result<pid_t> pid = Start(with_io);
  ::close(null_fd);
  ::close(p[1]);
  if (!pid) return pid.error();

  Output out;
  int read_err = runtime::Blocking([&] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(p[0], buf, sizeof buf);
      if (n > 0) {
        out.output.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        return 0;
      } else if (errno != EINTR) {
        return errno;
      }
    }
  });
  Result<ExitStatus> st = Wait(*pid);
  if (!st) return st.error();
  if (read_err != 0) return Errno("read output of", cmd.argv[0], read_err);
  out.status = *st;
  return out;
}

}  // namespace qx::process
