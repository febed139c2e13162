// The bundled local server: the example routes (tests/server/routes.h) on a free port of
// 127.0.0.1, until an interrupt or a termination signal.
//
//   quorlix_test_server [-port-file PATH]
//
// Once it listens it prints "quorlix_test_server listening on 127.0.0.1:PORT" on standard
// output and, with -port-file, writes PORT (digits and a newline) to PATH; the file appears
// whole (written beside it, then renamed), so a script may poll for it. On SIGINT or SIGTERM
// it stops accepting, closes its connections, prints "quorlix_test_server stopped" and exits
// 0. A bad command line exits 2, a port that cannot be opened or written exits 1.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/util/files.h"
#include "platform/flag/flag_set.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/signal_hub.h"
#include "tests/server/routes.h"
#include "tests/testing/test_server.h"

namespace {

using namespace qx;

constexpr const char* kName = "quorlix_test_server";

}  // namespace

int main(int argc, char** argv) {
  flag::FlagSet flags(kName);
  std::string* port_file =
      flags.String("port-file", "", "Write the listening port to this file once it listens");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (Error err = flags.Parse(args)) {
    std::fputs(flags.ErrorText(err).c_str(), stderr);
    return flag::ExitStatus(err);
  }
  runtime::BlockSignals();
  return runtime::Run([&]() -> int {
    runtime::Chan<int> stop(2);
    runtime::Subscribe(stop, {SIGINT, SIGTERM});
    testing::ExampleRoutes routes;
    testing::TestServer server([&routes](testing::Exchange& ex) { routes.Serve(ex); });
    const std::string addr = server.Addr();
    if (!port_file->empty()) {
      const std::string port = addr.substr(addr.rfind(':') + 1) + "\n";
      const std::string part = *port_file + ".part";
      Result<size_t> written = util::FilePutContent(part, port);
      Error err = written ? util::Rename(part, *port_file) : written.error();
      if (err) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", kName, port_file->c_str(),
                     std::string(err.Message()).c_str());
        return 1;
      }
    }
    std::printf("%s listening on %s\n", kName, addr.c_str());
    std::fflush(stdout);
    (void)stop.Recv();
    server.Close();
    std::printf("%s stopped\n", kName);
    std::fflush(stdout);
    return 0;
  });
}
