#include "framework/core/daemon/daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"
#include "platform/json/json.h"
#include "platform/process/child.h"
#include "platform/process/environ.h"
#include "platform/value/value.h"

namespace qx::daemon {

namespace {

// Process-wide: whether this child already completed its set-up.
std::atomic<bool> g_child_set_up{false};

Error Errno(std::string_view op, std::string_view path, int err) {
  return errors::Errorf("%s %s: %s", op, path, std::strerror(err));
}

Result<std::string> ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return Errno("read", "hand-over pipe", errno);
    }
  }
}

Result<std::vector<std::string>> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return errors::New("read /proc/self/cmdline: cannot open");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

value::Value Texts(const std::vector<std::string>& v) {
  value::List l;
  for (const std::string& s : v) l.Append(value::Value(s));
  return value::Value(std::move(l));
}

std::vector<std::string> TextsOf(const value::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr) return out;
  for (const value::Value& e : v->Items()) out.emplace_back(e.AsString());
  return out;
}

int64_t IntOf(const value::Value* v) {
  if (v == nullptr) return 0;
  if (v->is_int()) return v->AsInt();
  if (v->is_uint()) return static_cast<int64_t>(v->AsUint());
  return static_cast<int64_t>(v->AsDouble());
}

std::string TextOf(const value::Value* v) { return v ? std::string(v->AsString()) : ""; }

// The hand-over form of a credential: null, or {"Uid", "Gid", "Groups"}.
value::Value CredentialValue(const std::optional<process::Credential>& c) {
  if (!c) return value::Value();
  value::List groups;
  for (gid_t g : c->groups) groups.Append(value::Value(static_cast<int64_t>(g)));
  value::Map m;
  m.Put("Uid", static_cast<int64_t>(c->uid));
  m.Put("Gid", static_cast<int64_t>(c->gid));
  m.Put("Groups", value::Value(std::move(groups)));
  return value::Value(std::move(m));
}

std::optional<process::Credential> CredentialOf(const value::Value* v) {
  if (v == nullptr || !v->is_map()) return std::nullopt;
  process::Credential c{.uid = static_cast<uid_t>(IntOf(v->Find("Uid"))),
                        .gid = static_cast<gid_t>(IntOf(v->Find("Gid")))};
  if (const value::Value* groups = v->Find("Groups")) {
    for (const value::Value& g : groups->Items()) c.groups.push_back(static_cast<gid_t>(IntOf(&g)));
  }
  return c;
}

}  // namespace

// --- LockFile ---

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

Error LockFile::Lock() {
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return Errno("lock", path_, errno);
  return {};
}

Error LockFile::Unlock() {
  if (::flock(fd_, LOCK_UN) != 0) return Errno("unlock", path_, errno);
  return {};
}

Error LockFile::WritePid() {
  std::string text = std::to_string(::getpid());
  if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return Errno("write", path_, errno);
  }
  if (::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) {
    return Errno("truncate", path_, errno);
  }
  if (::fsync(fd_) != 0) return Errno("sync", path_, errno);
  return {};
}

Result<pid_t> LockFile::ReadPid() {
  char buf[32] = {};
  ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
  if (n < 0) return Errno("read", path_, errno);
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  if (end == buf) return errors::Errorf("no process id in %s", path_);
  return static_cast<pid_t>(pid);
}

Error LockFile::Remove() {
  QX_RETURN_IF_ERROR(Unlock());
  Error err;
  if (::unlink(path_.c_str()) != 0) err = Errno("remove", path_, errno);
  ::close(fd_);
  fd_ = -1;
  return err;
}

Result<std::unique_ptr<LockFile>> OpenLockFile(const std::string& name, mode_t perm) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, perm);
  if (fd < 0) return Errno("open", name, errno);
  return std::make_unique<LockFile>(fd, name);
}

Result<pid_t> ReadPidFile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno("open", name, errno);
  LockFile f(fd, name);
  return f.ReadPid();
}

bool WasReborn() { return process::GetenvOr(kMarkerName) == "1"; }

// --- Context ---

Result<std::optional<pid_t>> Context::Reborn() {
  if (WasReborn()) {
    QX_RETURN_IF_ERROR(Child());
    return std::optional<pid_t>();
  }
  return Parent();
}

Result<std::optional<pid_t>> Context::Parent() {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return Errno("readlink", "/proc/self/exe", errno);
  std::string executable(exe, static_cast<size_t>(n));
  std::vector<std::string> args = Args;
  if (args.empty()) {
    QX_ASSIGN_OR_RETURN(args, OwnArguments());
  }
  if (args.empty()) args.push_back(executable);
  std::vector<std::string> env = Env.empty() ? process::Environ() : Env;
  env.push_back(std::string(kMarkerName) + "=1");

  std::vector<int> opened;
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (int fd : fds) ::close(fd);
    }
  } closer{opened};

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return Errno("open", "/dev/null", errno);
  opened.push_back(null_fd);
  if (!PidFileName.empty()) {
    QX_ASSIGN_OR_RETURN(pid_file_, OpenLockFile(PidFileName, PidFilePerm ? PidFilePerm : 0640));
    if (Error err = pid_file_->Lock()) {
      pid_file_.reset();
      return err;
    }
  }
  int out_fd = null_fd;
  if (!LogFileName.empty()) {
    out_fd = ::open(LogFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                    LogFilePerm ? LogFilePerm : 0640);
    if (out_fd < 0) return Errno("open", LogFileName, errno);
    opened.push_back(out_fd);
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Errno("pipe", "", errno);
  opened.push_back(pipe_fds[0]);
  int write_end = pipe_fds[1];

  process::Command cmd{
      .env = std::move(env), .dir = WorkDir, .new_session = true, .credential = Credential};
  cmd.argv = std::move(args);
  // The running executable is what starts again, whatever the first argument says.
  cmd.argv[0] = executable;
  cmd.fds = {{0, pipe_fds[0]}, {1, out_fd}, {2, out_fd}, {3, null_fd}};
  if (pid_file_) cmd.fds.push_back({4, pid_file_->fd()});
  Result<pid_t> pid = process::Start(cmd);
  if (!pid) {
    ::close(write_end);
    if (pid_file_) (void)pid_file_->Remove();
    pid_file_.reset();
    return pid.error();
  }

  value::Map m;
  m.Put("PidFileName", PidFileName);
  m.Put("PidFilePerm", static_cast<int64_t>(PidFilePerm));
  m.Put("LogFileName", LogFileName);
  m.Put("LogFilePerm", static_cast<int64_t>(LogFilePerm));
  m.Put("WorkDir", WorkDir);
  m.Put("Chroot", Chroot);
  m.Put("Env", Texts(Env));
  m.Put("Args", Texts(Args));
  m.Put("Credential", CredentialValue(Credential));
  m.Put("Umask", static_cast<int64_t>(Umask));
  Result<std::string> text = json::Write(value::Value(std::move(m)));
  Error err = text.error();
  if (text) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      ssize_t w = ::write(write_end, rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = Errno("write", "hand-over pipe", errno);
        break;
      }
      rest.remove_prefix(static_cast<size_t>(w));
    }
  }
  ::close(write_end);
  pid_file_.reset();  // the child holds the lock through its own descriptor
  if (err) return err;
  return std::optional<pid_t>(*pid);
}

Error Context::Child() {
  if (g_child_set_up.exchange(true)) return Errno("reborn", "child", EINVAL);
  QX_ASSIGN_OR_RETURN(std::string text, ReadAll(0));
  QX_ASSIGN_OR_RETURN(value::Value doc, json::Read(text, {.exact_integers = true}));
  PidFileName = TextOf(doc.Find("PidFileName"));
  PidFilePerm = static_cast<mode_t>(IntOf(doc.Find("PidFilePerm")));
  LogFileName = TextOf(doc.Find("LogFileName"));
  LogFilePerm = static_cast<mode_t>(IntOf(doc.Find("LogFilePerm")));
  WorkDir = TextOf(doc.Find("WorkDir"));
  Chroot = TextOf(doc.Find("Chroot"));
  Env = TextsOf(doc.Find("Env"));
  Args = TextsOf(doc.Find("Args"));
  Credential = CredentialOf(doc.Find("Credential"));
  Umask = static_cast<int>(IntOf(doc.Find("Umask")));

  if (::dup2(3, 0) < 0) return Errno("dup2", "null device", errno);
  ::close(3);
  if (!PidFileName.empty()) {
    ::fcntl(4, F_SETFD, FD_CLOEXEC);
    pid_file_ = std::make_unique<LockFile>(4, PidFileName);
    QX_RETURN_IF_ERROR(pid_file_->WritePid());
  }
  if (Umask != 0) ::umask(static_cast<mode_t>(Umask));
  if (!Chroot.empty() && ::chroot(Chroot.c_str()) != 0) return Errno("chroot", Chroot, errno);
  child_done_ = true;
  return {};
}

Result<std::optional<pid_t>> Context::Search() {
  if (PidFileName.empty()) return std::optional<pid_t>();
  QX_ASSIGN_OR_RETURN(pid_t pid, ReadPidFile(PidFileName));
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return std::optional<pid_t>();
  return std::optional<pid_t>(pid);
}

Error Context::Release() {
  if (!child_done_ || !pid_file_) return {};
  Error err = pid_file_->Remove();
  pid_file_.reset();
  return err;
}

}  // namespace qx::daemon
