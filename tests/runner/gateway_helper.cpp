// A stand-in gateway for the runner's tests. It writes its pid to "gateway.pid" in its working
// directory, one line to each output stream (its arguments and the names of its environment),
// then behaves as QX_HELPER_MODE says:
//   "serve" (default)  listens on 127.0.0.1:QX_HELPER_PORT and exits 0 on SIGINT
//   "ignore"           listens, ignores SIGINT (only SIGKILL ends it)
//   "fail"             exits at once with status 1
//   "silent"           never listens, exits 0 on SIGINT
//   "flood"            writes QX_HELPER_FLOOD_MIB MiB of log lines to standard output, then
//                      does as "serve"
//   "fork"             starts a descendant that writes its pid to "descendant.pid", ignores
//                      SIGINT (as a shell's background job does) and listens, then exits 0
//                      at once: a wrapper that leaves its server behind
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

int Listen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
    std::perror("listen");
    std::exit(3);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  // Read without the project's guarded environment layer: this is a separate,
  // single-threaded program.
  const char* mode_env = std::getenv("QX_HELPER_MODE");  // NOLINT
  const char* port_env = std::getenv("QX_HELPER_PORT");  // NOLINT
  std::string mode = mode_env ? mode_env : "serve";

  if (FILE* f = std::fopen("gateway.pid", "w")) {
    std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
    std::fclose(f);
  }
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
  std::string names;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    names += (names.empty() ? "" : " ") + entry.substr(0, entry.find('='));
  }
  std::printf("helper args: %s\n", args.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "helper env: %s\n", names.c_str());

  if (mode == "fail") return 1;
  if (mode == "flood") {
    const char* mib_env = std::getenv("QX_HELPER_FLOOD_MIB");  // NOLINT
    std::string chunk;
    while (chunk.size() < (size_t{1} << 20)) chunk += "gateway debug: request handled\n";
    chunk.resize(size_t{1} << 20);
    for (long i = 0, n = mib_env ? std::atol(mib_env) : 0; i < n; ++i) {
      for (size_t at = 0; at < chunk.size();) {
        const ssize_t w = ::write(1, chunk.data() + at, chunk.size() - at);
        if (w <= 0) return 4;
        at += static_cast<size_t>(w);
      }
    }
  }

  if (mode == "fork") {
    int ready[2];
    if (::pipe(ready) != 0) return 5;
    const pid_t pid = ::fork();
    if (pid < 0) return 5;
    if (pid > 0) {  // the wrapper: ends once its server listens
      ::close(ready[1]);
      char c;
      return ::read(ready[0], &c, 1) == 1 ? 0 : 6;
    }
    ::close(ready[0]);
    if (FILE* f = std::fopen("descendant.pid", "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
    }
    ::signal(SIGINT, SIG_IGN);
    (void)Listen(port_env ? std::atoi(port_env) : 0);  // held until the process ends
    (void)!::write(ready[1], "1", 1);
    ::close(ready[1]);
    for (;;) ::pause();
  }

  struct sigaction sa {};
  sa.sa_handler = mode == "ignore" ? SIG_IGN : OnInterrupt;
  ::sigaction(SIGINT, &sa, nullptr);
  int fd = -1;
  if (mode != "silent") fd = Listen(port_env ? std::atoi(port_env) : 0);
  while (!g_interrupted) ::pause();
  if (fd >= 0) ::close(fd);
  std::printf("helper interrupted\n");
  return 0;
}
