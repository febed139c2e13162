// The application lifecycle on the real example binary, with real signals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child.h"
#include "platform/process/environ.h"

namespace {

using qx::process::ExitStatus;

std::string ExampleBinary() { return QX_EXAMPLE_BINARY; }

// One run of the example in a fresh working directory; output read through a pipe.
class Example {
 public:
  // In a fresh directory, or in `shared_dir` (left in place) beside another run.
  explicit Example(std::vector<std::string> args, std::vector<std::string> env = {},
                   std::string shared_dir = {})
      : owns_dir_(shared_dir.empty()) {
    char tmpl[] = "/tmp/qx-app-XXXXXX";
    dir_ = owns_dir_ ? std::string(::mkdtemp(tmpl)) : shared_dir;
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::vector<std::string> full = qx::process::Environ();
    full.insert(full.end(), env.begin(), env.end());
    args.insert(args.begin(), ExampleBinary());
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto pid = qx::process::Start(
        {.argv = args, .env = full, .dir = dir_, .fds = {{0, null_fd}, {1, p[1]}, {2, p[1]}}});
    ::close(null_fd);
    ::close(p[1]);
    read_fd_ = p[0];
    EXPECT_TRUE(pid.has_value());
    pid_ = pid.value_or(-1);
  }
  ~Example() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      (void)qx::process::Wait(pid_);
    }
    ::close(read_fd_);
    if (owns_dir_) std::filesystem::remove_all(dir_);
  }

  // Reads until `text` appears in the output (at most 20 s); false when it never does.
  bool WaitFor(const std::string& text) {
    for (int rounds = 0; out_.find(text, seen_) == std::string::npos; ++rounds) {
      struct pollfd pfd {
        read_fd_, POLLIN, 0
      };
      if (rounds > 200 || ::poll(&pfd, 1, 100) < 0) return false;
      if (pfd.revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(read_fd_, buf, sizeof buf);
      if (n <= 0) return out_.find(text, seen_) != std::string::npos;
      out_.append(buf, static_cast<size_t>(n));
    }
    seen_ = out_.find(text, seen_) + text.size();
    return true;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  // Reads the rest of the output and the exit status.
  ExitStatus Finish() {
    (void)WaitFor("\x01never\x01");
    waited_ = true;
    return qx::process::Wait(pid_).value_or(ExitStatus{.code = -1});
  }
  const std::string& out() const { return out_; }
  const std::string& dir() const { return dir_; }
  bool LockLeft() const {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
      if (e.path().filename() == ".lock") return true;
    }
    return false;
  }

 private:
  bool owns_dir_;
  std::string dir_;
  int read_fd_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string out_;
  size_t seen_ = 0;
};

size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

TEST(AppProcess, InterruptShutsDownCleanly) {
  Example ex({});
  ASSERT_TRUE(ex.WaitFor("qxexample is up and running now.")) << ex.out();
  EXPECT_TRUE(ex.LockLeft());
  ex.Signal(SIGINT);
  ASSERT_TRUE(ex.WaitFor("got signal: Interrupt, start shutting down")) << ex.out();
  ex.Signal(SIGINT);  // a second interrupt is not handled again
  ExitStatus st = ex.Finish();
  EXPECT_TRUE(st.Success()) << st.String() << "\n" << ex.out();
  EXPECT_EQ(Count(ex.out(), "got signal"), 1u) << ex.out();
  EXPECT_NE(ex.out().find("== qxexample ==\n[QXEXAMPLE] an example application\n"),
            std::string::npos);
  EXPECT_NE(ex.out().find("demo stopped"), std::string::npos);
  EXPECT_NE(ex.out().find("qxexample now terminated."), std::string::npos);
  EXPECT_NE(ex.out().find("[QXEXAMPLE] 0.1.0, uptime: "), std::string::npos) << ex.out();
  EXPECT_FALSE(ex.LockLeft());
}

TEST(AppProcess, QuitStopsModulesTerminationEnds) {
  Example ex({}, {"SILENT_GREETINGS="});
  ASSERT_TRUE(ex.WaitFor("is up and running now.")) << ex.out();
  ex.Signal(SIGQUIT);
  ASSERT_TRUE(ex.WaitFor("got signal: Quit")) << ex.out();
  ASSERT_TRUE(ex.WaitFor("demo stopped")) << ex.out();
  ex.Signal(SIGTERM);
  ExitStatus st = ex.Finish();
  EXPECT_TRUE(st.Success()) << st.String() << "\n" << ex.out();
  EXPECT_EQ(Count(ex.out(), "got signal"), 1u);
  EXPECT_NE(ex.out().find("now terminated."), std::string::npos);
  // SILENT_GREETINGS, even empty: no welcome and no goodbye.
  EXPECT_EQ(ex.out().find("an example application"), std::string::npos) << ex.out();
  EXPECT_EQ(ex.out().find("uptime:"), std::string::npos);
  EXPECT_FALSE(ex.LockLeft());
}

TEST(AppProcess, StartUpRegistersTheWebRoutes) {
  Example ex({"-debug", "-log", "trace"}, {"SILENT_GREETINGS=1"});
  ASSERT_TRUE(ex.WaitFor("is up and running now.")) << ex.out();
  ex.Signal(SIGINT);
  EXPECT_TRUE(ex.Finish().Success()) << ex.out();
  for (const char* path : {"/setting/application", "/security/permission/"}) {
    EXPECT_NE(ex.out().find(std::string("no previous api found, create: [GET] [") + path +
                            "], priority: [0]"),
              std::string::npos)
        << path << "\n"
        << ex.out();
  }
}

TEST(AppProcess, VersionAndEnvOverrides) {
  Example v({"-v"}, {"SILENT_GREETINGS=1"});
  ExitStatus st = v.Finish();
  EXPECT_EQ(st.code, 1);
  EXPECT_EQ(Count(v.out(), "\n"), 1u) << v.out();
  EXPECT_EQ(v.out().rfind("qxexample 0.1.0 00000001 2026-01-01 00:00:00 +0000 UTC ", 0), 0u)
      << v.out();

  Example bad({"-e", "=x"}, {"SILENT_GREETINGS=1"});
  EXPECT_EQ(bad.Finish().code, 2);
  EXPECT_NE(bad.out().find("-e expects KEY=VALUE, got \"=x\""), std::string::npos) << bad.out();
}

// The kinds of the process's event descriptors ("eventpoll", "io_uring"), one per descriptor.
std::string EventFdKinds(pid_t pid) {
  std::string kinds;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    for (const char* kind : {"eventpoll", "io_uring"}) {
      if (target.find(kind) != std::string::npos) kinds.append(kind).append(" ");
    }
  }
  return kinds;
}

// QX_NETPOLLER picks the backend every processor polls with; an unknown value fails the start.
TEST(AppProcess, NetpollerFromTheEnvironment) {
  {
    Example ex({"-cpu", "2"}, {"SILENT_GREETINGS=1", "QX_NETPOLLER=epoll"});
    ASSERT_TRUE(ex.WaitFor("qxexample is up and running now.")) << ex.out();
    const std::string kinds = EventFdKinds(ex.pid());
    EXPECT_EQ(kinds.find("io_uring"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("eventpoll"), std::string::npos) << kinds;
    ex.Signal(SIGINT);
    EXPECT_TRUE(ex.Finish().Success()) << ex.out();
  }
  {
    Example bad({}, {"SILENT_GREETINGS=1", "QX_NETPOLLER=kqueue"});
    EXPECT_EQ(bad.Finish().code, 1);
    EXPECT_NE(bad.out().find("QX_NETPOLLER=\"kqueue\": want auto, epoll or io_uring"),
              std::string::npos)
        << bad.out();
    EXPECT_FALSE(bad.LockLeft());
  }
}

TEST(AppProcess, FailingModuleStartEndsNonZero) {
  Example ex({}, {"QX_EXAMPLE_FAIL_START=1"});
  ExitStatus st = ex.Finish();
  EXPECT_EQ(st.code, 1) << ex.out();
  EXPECT_NE(ex.out().find("panic: "), std::string::npos) << ex.out();
  EXPECT_NE(ex.out().find("demo cannot start"), std::string::npos) << ex.out();
  EXPECT_NE(ex.out().find("now terminated."), std::string::npos);
  EXPECT_FALSE(ex.LockLeft());
}

// A second start in the same directory finds the first one's lock and ends with status 1
// before it starts anything; the first one runs on and still removes its lock at the end.
TEST(AppProcess, SecondInstanceIsRefused) {
  Example first({}, {"SILENT_GREETINGS=1"});
  ASSERT_TRUE(first.WaitFor("is up and running now.")) << first.out();
  {
    Example second({}, {"SILENT_GREETINGS=1"}, first.dir());
    ExitStatus st = second.Finish();
    EXPECT_EQ(st.code, 1) << st.String() << "\n" << second.out();
    EXPECT_NE(second.out().find("seems instance ["), std::string::npos) << second.out();
    EXPECT_EQ(second.out().find("example started"), std::string::npos) << second.out();
    EXPECT_EQ(second.out().find("is up and running now."), std::string::npos) << second.out();
  }
  EXPECT_TRUE(first.LockLeft());
  first.Signal(SIGINT);
  ExitStatus st = first.Finish();
  EXPECT_TRUE(st.Success()) << st.String() << "\n" << first.out();
  EXPECT_FALSE(first.LockLeft());
}

TEST(AppProcess, ServiceInstallAgainstAFakeSystemctl) {
  char tmpl[] = "/tmp/qx-units-XXXXXX";
  std::string units = ::mkdtemp(tmpl);
  std::string tool = units + "/systemctl";
  std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> " << units << "/calls\n";
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  std::vector<std::string> env = {"QX_EXAMPLE_UNIT_DIR=" + units, "QX_EXAMPLE_SYSTEMCTL=" + tool,
                                  "SERVICE_NAME= qxdemo "};
  {
    Example ex({"-service", "install", "-e", "A="}, env);
    ExitStatus st = ex.Finish();
    EXPECT_TRUE(st.Success()) << st.String() << "\n" << ex.out();
    EXPECT_NE(ex.out().find("Success\n"), std::string::npos) << ex.out();
    EXPECT_EQ(ex.out().find("now terminated."), std::string::npos);
    EXPECT_EQ(ex.out().find("started module"), std::string::npos);
  }
  std::ifstream unit(units + "/qxdemo.service");
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_NE(text.str().find("ExecStart=\"" + ExampleBinary() + "\"\n"), std::string::npos)
      << text.str();
  std::ifstream calls(units + "/calls");
  std::stringstream said;
  said << calls.rdbuf();
  EXPECT_EQ(said.str(), "daemon-reload\nenable qxdemo.service\n");

  {  // An unknown action and a name that would leave the unit directory both fail.
    Example ex({"-service", "restart"}, env);
    EXPECT_EQ(ex.Finish().code, 1);
    EXPECT_NE(ex.out().find("unknown service action \"restart\""), std::string::npos) << ex.out();
  }
  {
    std::vector<std::string> escape = env;
    escape.back() = "SERVICE_NAME=../escape";
    Example ex({"-service", "install"}, escape);
    EXPECT_EQ(ex.Finish().code, 1);
    EXPECT_NE(ex.out().find("invalid service name: \"../escape\""), std::string::npos) << ex.out();
  }
  std::filesystem::remove_all(units);
}

// A configuration manager for one process test: a blocking HTTP/1.1 server on 127.0.0.1 in a
// thread of its own, one request per connection, answering every path with `body`.
class TinyManager {
 public:
  explicit TinyManager(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TinyManager() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mu_);
    return paths_;
  }

 private:
  void Serve() {
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      size_t need = std::string::npos;
      while (need == std::string::npos || in.size() < need) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        size_t end = in.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
          size_t cl = in.find("Content-Length: ");
          need = end + 4 + (cl < end ? std::stoul(in.substr(cl + 16)) : 0);
        }
      }
      size_t sp = in.find(' ');
      {
        std::lock_guard<std::mutex> lock(mu_);
        paths_.push_back(in.substr(sp + 1, in.find(' ', sp + 1) - sp - 1));
      }
      std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> paths_;
};

TEST(AppProcess, ManagedModeRegistersAndSynchronisesAtStart) {
  TinyManager manager(R"({"approved":true,"changed":false})");
  char tmpl[] = "/tmp/qx-app-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/qxexample.yml")
      << "configs:\n  managed: true\n  servers:\n    - " << manager.URL() << "\n";
  {
    Example ex({}, {}, dir);
    ASSERT_TRUE(ex.WaitFor("qxexample is up and running now.")) << ex.out();
    EXPECT_NE(ex.out().find("config manager registration succeeded for instance"),
              std::string::npos)
        << ex.out();
    ex.Signal(SIGINT);
    ExitStatus st = ex.Finish();
    EXPECT_TRUE(st.Success()) << st.String() << "\n" << ex.out();
  }
  std::vector<std::string> paths = manager.Paths();
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/instance/_register");
  EXPECT_EQ(paths[1], "/configs/_sync");
  std::filesystem::remove_all(dir);
}

}  // namespace
