#include "platform/process/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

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

// The file a program name without "/" stands for: the first executable one on PATH (the
// system's default path when PATH is unset); the name itself when none is found, so that the
// start fails with ENOENT.
std::string LookPath(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& e : env) {
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  }
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return file;
    if (end == std::string::npos) return name;
    start = end + 1;
  }
}

// Starts a child under other credentials: posix_spawn cannot change them, so this forks and
// sets the child up itself. Between fork and exec the child makes only async-signal-safe
// calls on what the parent prepared; a failing step sends its errno through a close-on-exec
// pipe and ends the child, so the parent reports it as the start's error.
Result<pid_t> StartWithCredential(const Command& cmd, const std::vector<int>& copies,
                                  std::vector<char*>& argv_p, std::vector<char*>& env_p,
                                  const std::string& file) {
  const Credential& cred = *cmd.credential;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Errno("start", cmd.argv[0], errno);
  sigset_t none;
  sigemptyset(&none);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Errno("start", cmd.argv[0], err);
  }
  if (pid == 0) {
    auto fail = [&](int err) {
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    };
    if (cmd.new_session && ::setsid() < 0) fail(errno);
    if (cmd.new_group && !cmd.new_session && ::setpgid(0, 0) != 0) fail(errno);
    // Raw system calls: the child has one thread, and the C library's wrappers would try to
    // reach the parent's other threads, which do not exist here.
    if (::syscall(SYS_setgroups, cred.groups.size(), cred.groups.data()) != 0) fail(errno);
    if (::syscall(SYS_setgid, cred.gid) != 0) fail(errno);
    if (::syscall(SYS_setuid, cred.uid) != 0) fail(errno);
    if (!cmd.dir.empty() && ::chdir(cmd.dir.c_str()) != 0) fail(errno);
    for (size_t i = 0; i < cmd.fds.size(); ++i) {
      if (::dup2(copies[i], cmd.fds[i].first) < 0) fail(errno);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(file.c_str(), argv_p.data(), env_p.data());
    fail(errno);
  }
  ::close(report[1]);
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    // The child ended at once with 127; reaped here, as no caller will wait for it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Errno("start", cmd.argv[0], child_err);
  }
  return pid;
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

  std::vector<std::string> argv = cmd.argv;
  std::vector<std::string> env = cmd.env ? *cmd.env : Environ();
  std::vector<char*> argv_p = Pointers(argv);
  std::vector<char*> env_p = Pointers(env);
  if (cmd.credential) {
    return StartWithCredential(cmd, copies.fds, argv_p, env_p, LookPath(prog, env));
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
  if (cmd.new_group && !cmd.new_session) {  // a new session is a new group already
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);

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

// --- Child ---

Result<std::unique_ptr<Child>> Child::Spawn(const Command& cmd, ExitFn on_exit,
                                            size_t output_limit) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Errno("pipe", "", errno);
  FdList owned{{p[0], p[1]}};
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return Errno("open", "/dev/null", errno);
  owned.fds.push_back(null_fd);
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return Errno("eventfd", "", errno);
  owned.fds.push_back(wake_fd);

  Command with_io = cmd;
  with_io.fds = {{0, null_fd}, {1, p[1]}, {2, p[1]}};
  QX_ASSIGN_OR_RETURN(pid_t pid, Start(with_io));
  // A pidfd tells the watcher that the child ended without reaping it, so the reaping can
  // happen under the lock that Signal takes.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int err = errno;
    ::kill(pid, SIGKILL);
    (void)process::Wait(pid);
    return Errno("pidfd_open", cmd.argv[0], err);
  }
  // The read end is drained without blocking once the child has ended.
  ::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK);
  owned.fds = {p[1], null_fd};  // closed here; the child holds its own copies
  return std::unique_ptr<Child>(
      new Child(pid, cmd.new_group, pidfd, p[0], wake_fd, std::move(on_exit), output_limit));
}

Child::Child(pid_t pid, bool group, int pidfd, int read_fd, int wake_fd, ExitFn on_exit,
             size_t output_limit)
    : pid_(pid),
      group_(group),
      pidfd_(pidfd),
      read_fd_(read_fd),
      wake_fd_(wake_fd),
      on_exit_(std::move(on_exit)),
      output_limit_(output_limit) {
  watcher_ = std::thread([this] { Watch(); });
}

Child::~Child() {
  Signal(SIGKILL);
  exited_.Wait();
  if (group_) {
    // Its group was killed above while the ended leader still held the group's id.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    reaped_ = true;
  }
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  watcher_.join();
  ::close(pidfd_);
  ::close(read_fd_);
  ::close(wake_fd_);
}

bool Child::Signal(int sig) {
  std::lock_guard lock(mu_);
  if (reaped_) return false;
  if (!group_) return ::kill(pid_, sig) == 0;
  // While the leader is not reaped its pid is still the group's id, so the group is ours. A
  // leader that moved itself to another group is signalled on its own as well.
  bool sent = ::kill(-pid_, sig) == 0;
  if (::getpgid(pid_) != pid_) sent = ::kill(pid_, sig) == 0 || sent;
  return sent;
}

std::optional<ExitStatus> Child::Wait(runtime::Time deadline) {
  if (deadline == runtime::kNoDeadline) {
    exited_.Wait();
  } else if (!exited_.Wait(deadline)) {
    return std::nullopt;
  }
  std::lock_guard lock(mu_);
  return status_;
}

std::string Child::Output() const {
  std::lock_guard lock(mu_);
  if (output_limit_ == 0 || (dropped_ == 0 && output_.size() <= output_limit_)) return output_;
  const size_t extra = output_.size() > output_limit_ ? output_.size() - output_limit_ : 0;
  return "[... " + std::to_string(dropped_ + extra) + " bytes of earlier output dropped ...]\n" +
         output_.substr(extra);
}

bool Child::Drain() {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(read_fd_, buf, sizeof buf);
    if (n > 0) {
      std::lock_guard lock(mu_);
      output_.append(buf, static_cast<size_t>(n));
      // Trimmed only once twice the limit is held, so that each byte is moved about once.
      if (output_limit_ > 0 && output_.size() >= 2 * output_limit_) {
        const size_t drop = output_.size() - output_limit_;
        output_.erase(0, drop);
        dropped_ += drop;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

void Child::Ended(bool reap) {
  ExitStatus st;
  if (reap) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
      st.signal = WTERMSIG(status);
    } else {
      st.code = WEXITSTATUS(status);
    }
  } else {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    if (info.si_code == CLD_EXITED) {
      st.code = info.si_status;
    } else {
      st.signal = info.si_status;
    }
  }
  {
    std::lock_guard lock(mu_);
    reaped_ = reap;
    status_ = st;
  }
  if (on_exit_) on_exit_(st);
  exited_.Set();
}

void Child::Watch() {
  bool pipe_open = true;
  bool ended = false;
  for (;;) {
    struct pollfd fds[3] = {{wake_fd_, POLLIN, 0},
                            {ended ? -1 : pidfd_, POLLIN, 0},
                            {pipe_open ? read_fd_ : -1, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) pipe_open = Drain();
    if (fds[1].revents != 0) {
      // The child has ended: what it wrote is in the pipe already.
      if (pipe_open) pipe_open = Drain();
      Ended(!group_);
      ended = true;
    }
    if (fds[0].revents != 0 || (ended && !pipe_open)) break;
  }
  if (!ended) Ended(!group_);  // poll failed: the end still has to be seen, blocking if need be
}

}  // namespace qx::process
