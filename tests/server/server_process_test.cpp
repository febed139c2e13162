// The bundled local server as a process: it reports its port, answers the example routes over
// one kept-alive connection, and stops cleanly on SIGINT and on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/child.h"

namespace {

// The server started in a fresh directory with -port-file; its output read through a pipe.
class Server {
 public:
  Server() {
    char tmpl[] = "/tmp/qx-server-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    auto pid = qx::process::Start(
        {.argv = {QX_TEST_SERVER_BINARY, "-port-file", PortFile()}, .fds = {{1, p[1]}, {2, p[1]}}});
    ::close(p[1]);
    out_fd_ = p[0];
    EXPECT_TRUE(pid.has_value());
    pid_ = pid.value_or(-1);
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)qx::process::Wait(pid_);
    }
    ::close(out_fd_);
    std::filesystem::remove_all(dir_);
  }
  std::string PortFile() const { return dir_ + "/port"; }

  // Reads output until `text` shows (at most 10 s); false when it never does.
  bool WaitFor(const std::string& text) {
    for (int rounds = 0; out_.find(text) == std::string::npos; ++rounds) {
      struct pollfd pfd = {out_fd_, POLLIN, 0};
      if (rounds > 100 || ::poll(&pfd, 1, 100) < 0) return false;
      if (pfd.revents == 0) continue;
      char buf[512];
      const ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) return out_.find(text) != std::string::npos;
      out_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  qx::process::ExitStatus Stop(int sig) {
    ::kill(pid_, sig);
    auto st = qx::process::Wait(pid_);
    pid_ = -1;
    (void)WaitFor("\x01 the rest \x01");
    return st.value_or(qx::process::ExitStatus{.code = -1});
  }
  const std::string& out() const { return out_; }

 private:
  std::string dir_;
  int out_fd_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

struct Answer {
  int status = 0;
  std::string headers;
  std::string body;
};

// One kept-alive client connection with blocking reads bounded at 5 s.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct timeval tv = {5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  Answer Do(const std::string& method, const std::string& path, const std::string& body = "",
            const std::string& headers = "") {
    const std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (::write(fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return {};
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return {};
    }
    Answer a;
    a.headers = buf_.substr(0, end + 2);
    a.status = std::atoi(a.headers.c_str() + 9);
    const size_t at = a.headers.find("Content-Length: ");
    const size_t len = at == std::string::npos ? 0 : std::stoul(a.headers.substr(at + 16));
    while (buf_.size() < end + 4 + len) {
      if (!Fill()) return {};
    }
    a.body = buf_.substr(end + 4, len);
    buf_.erase(0, end + 4 + len);
    return a;
  }

 private:
  bool Fill() {
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

TEST(TestServerProcess, ServesTheExampleRoutesAndStopsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Server server;
    ASSERT_TRUE(server.WaitFor("\n")) << server.out();
    std::ifstream port_file(server.PortFile());
    int port = 0;
    port_file >> port;
    ASSERT_GT(port, 0);
    EXPECT_EQ(server.out(),
              "quorlix_test_server listening on 127.0.0.1:" + std::to_string(port) + "\n");

    Client c(port);
    ASSERT_TRUE(c.connected());
    Answer login = c.Do("POST", "/login", R"({"user":"ann","password":"pw"})");
    ASSERT_EQ(login.status, 200) << login.body;
    const size_t at = login.body.find("\"token\":\"");
    ASSERT_NE(at, std::string::npos) << login.body;
    const std::string token = login.body.substr(at + 9, 28);
    EXPECT_EQ(login.body, R"({"token":")" + token + R"(","user":"ann"})");
    EXPECT_EQ(token.rfind("tok-", 0), 0u);

    const std::string bearer = "Authorization: Bearer " + token + "\r\n";
    struct Case {
      std::string method, path, body, headers;
      int status;
      std::string answer;
    };
    const std::vector<Case> cases = {
        {"GET", "/hello", "", "", 200, "hello world"},
        {"GET", "/hello?x=1", "", "", 200, "hello world"},
        {"GET", "/items/42", "", bearer, 200,
         R"({"id":42,"name":"item-42","tags":["example","quorlix"]})"},
        {"GET", "/items/42", "", "", 401, R"({"error":"unauthorized"})"},
        {"GET", "/items/42", "", "Authorization: Bearer tok-made-up\r\n", 401,
         R"({"error":"unauthorized"})"},
        {"GET", "/items/0", "", bearer, 404, R"({"error":"not found"})"},
        {"GET", "/items/4x", "", bearer, 404, R"({"error":"not found"})"},
        {"POST", "/login", R"({"user":"ann"})", "", 400, R"({"error":"bad login"})"},
        {"POST", "/login", "not json", "", 400, R"({"error":"bad login"})"},
        {"POST", "/echo", "a\nb", "Content-Type: text/csv\r\n", 200, "a\nb"},
        {"DELETE", "/hello", "", "", 404, R"({"error":"not found"})"},
    };
    for (const Case& k : cases) {
      Answer a = c.Do(k.method, k.path, k.body, k.headers);
      EXPECT_EQ(a.status, k.status) << k.method << " " << k.path;
      EXPECT_EQ(a.body, k.answer) << k.method << " " << k.path;
    }
    EXPECT_NE(c.Do("POST", "/echo", "x", "Content-Type: text/csv\r\n")
                  .headers.find("\r\nContent-Type: text/csv\r\n"),
              std::string::npos);

    qx::process::ExitStatus st = server.Stop(sig);
    EXPECT_TRUE(st.Success()) << st.String() << "\n" << server.out();
    EXPECT_NE(server.out().find("quorlix_test_server stopped\n"), std::string::npos)
        << server.out();
  }
}

TEST(TestServerProcess, BadCommandLineExitsTwo) {
  auto out = qx::process::Run({.argv = {QX_TEST_SERVER_BINARY, "-port"}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->status.code, 2);
  EXPECT_NE(out->output.find("unknown option: -port"), std::string::npos) << out->output;
}

}  // namespace
