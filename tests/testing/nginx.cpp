#include "tests/testing/nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/base/error.h"
#include "tests/testing/ports.h"

namespace qx::testing {

namespace {

std::string NginxBinary() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool Nginx::Installed() { return !NginxBinary().empty(); }

Nginx::Nginx(const Config& config) {
  const std::string bin = NginxBinary();
  if (bin.empty()) throw Panic(kMissing);
  const std::string& d = dir_.path();
  ::chmod(d.c_str(), 0755);  // nginx's workers may run as another user
  const int port = FreeTCPPort();
  addr_ = "127.0.0.1:" + std::to_string(port);
  int tls_port = 0;
  std::string tls_listen;
  if (!config.tls_cert.empty()) {
    // The kernel may hand out the port just closed again.
    do tls_port = FreeTCPPort();
    while (tls_port == port);
    tls_addr_ = "127.0.0.1:" + std::to_string(tls_port);
    tls_listen = "    listen " + tls_addr_ + " ssl;\n    ssl_certificate " +
                 dir_.Write("tls.pem", config.tls_cert) + ";\n    ssl_certificate_key " +
                 dir_.Write("tls.key", config.tls_key) + ";\n";
  }
  for (const auto& [rel, text] : config.files) dir_.Write(rel, text);
  const std::string conf = dir_.Write(
      "nginx.conf",
      "worker_processes 1;\ndaemon off;\npid " + d + "/nginx.pid;\nerror_log " + d +
          "/error.log warn;\nevents { worker_connections 1024; }\nhttp {\n  access_log " + d +
          "/access.log;\n  client_body_temp_path " + d + ";\n  proxy_temp_path " + d +
          ";\n  fastcgi_temp_path " + d + ";\n  uwsgi_temp_path " + d + ";\n  scgi_temp_path " + d +
          ";\n" + config.http + "\n  server {\n    listen " + addr_ + ";\n" + tls_listen +
          config.server + "\n  }\n}\n");
  const char* argv[] = {bin.c_str(), "-c", conf.c_str(), "-p", d.c_str(), nullptr};
  pid_ = ::fork();
  if (pid_ < 0) throw Panic("Nginx: fork failed");
  if (pid_ == 0) {
    // nginx ends with this process even when it dies without tearing down, and keeps none of
    // its output streams open.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execv(argv[0], const_cast<char**>(argv));
    ::_exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    if (Accepts(port) && (tls_port == 0 || Accepts(tls_port))) return;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream log(d + "/error.log");
  std::string why((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  throw Panic("Nginx: nginx did not start on " + addr_ + ": " + why);
}

Nginx::~Nginx() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

int Nginx::AccessLogLines() const {
  std::ifstream log(dir_.Path("access.log"));
  return static_cast<int>(
      std::count(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>(), '\n'));
}

}  // namespace qx::testing
