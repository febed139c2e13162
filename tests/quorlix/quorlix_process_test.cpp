// The quorlix program end to end: the real binary in a fresh working directory against the
// in-process test server, judged by its exit status, its output and what the server saw.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bufio/reader.h"
#include "platform/net/tls.h"
#include "platform/process/child.h"
#include "platform/process/environ.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/nginx.h"
#include "tests/testing/ports.h"
#include "tests/testing/silent_server.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_server.h"

namespace {

using qx::testing::TempDir;
using ::testing::MatchesRegex;

// Every "{srv}" of `text` replaced by the server's address.
std::string Fill(std::string text, const std::string& srv) {
  for (size_t at = text.find("{srv}"); at != std::string::npos; at = text.find("{srv}", at)) {
    text.replace(at, 5, srv);
  }
  return text;
}

// The request paths a server has answered (200 "ok"), counted.
class Seen {
 public:
  qx::testing::TestServer::Handler Handler() {
    return [this](qx::testing::Exchange& ex) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++paths_[std::string(ex.req.Header.RequestURI())];
        user_agent_ = std::string(ex.req.Header.UserAgent());
      }
      ex.Reply(200, "ok");
    };
  }
  int Count(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = paths_.find(path);
    return it == paths_.end() ? 0 : it->second;
  }
  // The User-Agent of the last request ("" before any).
  std::string UserAgent() {
    std::lock_guard<std::mutex> lock(mu_);
    return user_agent_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, int> paths_;
  std::string user_agent_;
};

// A test's working directory beside the local server the program loads. Make it on a task
// (inside InRuntime); its server stops when it goes.
struct Stage {
  explicit Stage(qx::testing::TestServer::Handler handler,
                 qx::testing::TestServer::HeaderNames names =
                     qx::testing::TestServer::HeaderNames::kNormalised)
      : server(std::move(handler), names) {}
  // Writes dir/rel with every "{srv}" of `text` replaced by the server's address.
  std::string Write(std::string_view rel, const std::string& text) const {
    return dir.Write(rel, Fill(text, server.Addr()));
  }
  qx::testing::TestServer server;
  TempDir dir;
};

std::string Repeat(std::string_view part, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += part;
  return s;
}

// A server answering "ok" to every request, after `delay`; when `silent`, it answers the first
// three and holds every later one unanswered until `release` is set (then closes it). `asked`
// counts the requests that came.
qx::testing::TestServer::Handler AnswersThenSilent(bool silent, std::chrono::milliseconds delay,
                                                   std::atomic<int>& asked,
                                                   qx::runtime::Event& release) {
  return [silent, delay, &asked, &release](qx::testing::Exchange& ex) {
    if (asked.fetch_add(1) >= 3 && silent) {
      (void)release.Wait(qx::runtime::Now() + std::chrono::seconds(120));
      ex.close = true;
      return;
    }
    if (delay > std::chrono::milliseconds(0)) qx::runtime::Sleep(delay);
    ex.Reply(200, "ok");
  };
}

struct Outcome {
  qx::process::ExitStatus status;
  std::string output;
};

// Runs the binary in `cwd` (greetings off) with `args` and extra NAME=VALUE texts. Call on a
// task: the wait parks it, so a test server of the same runtime keeps serving.
Outcome RunQuorlix(const std::string& cwd, std::vector<std::string> args,
                   const std::vector<std::string>& extra_env = {},
                   const std::string& binary = QX_QUORLIX_BINARY) {
  std::vector<std::string> env = qx::process::Environ();
  env.push_back("SILENT_GREETINGS=1");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  args.insert(args.begin(), binary);
  qx::Result<qx::process::Output> out = qx::process::Run({.argv = args, .env = env, .dir = cwd});
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  if (!out.has_value()) return {.status = {.code = -1}, .output = ""};
  return {.status = out->status, .output = out->output};
}

// A DSL file whose one request to /deep asserts that the status is one of `n` alternatives, the
// last being 200, with a failed assertion deciding the code (1).
std::string DSLStatusAlternatives(int n) {
  std::string alternatives;
  for (int i = 1; i < n; ++i) alternatives += std::to_string(i) + " or ";
  return "# runner: {no_warm: true, assert_invalid: true}\nGET http://{srv}/deep\n"
         "# assert: {_ctx.response.status: " +
         alternatives + "200}\n";
}

// A DSL file that sends one request to a port where nothing listens, with transport errors
// deciding the code (2).
constexpr const char* kDSLTransportError =
    "# runner: {no_warm: true, assert_error: true}\n"
    "GET http://127.0.0.1:1/down\n";
// A YAML request set of one request to the server's /yaml.
constexpr const char* kYAMLRequests =
    "runner: {no_warm: true}\n"
    "requests:\n"
    "  - request: {method: GET, url: 'http://{srv}/yaml'}\n";

// kYAMLRequests with a runner section that cannot be unpacked.
constexpr const char* kBadRunner =
    "runner: {no_warm: true, total_rounds: abc}\n"
    "requests:\n"
    "  - request: {method: GET, url: 'http://{srv}/yaml'}\n";

// A suite of one test directory, t1, and a request file for it that passes.
constexpr const char* kOneTest = "tests:\n  - path: t1\n";
constexpr const char* kTwoTests = "tests:\n  - path: t1\n  - path: t2\n";
constexpr const char* kPassingTest = "# runner: {no_warm: true}\nGET http://{srv}/suite\n";

struct Case {
  const char* name;
  std::string yml;  // quorlix.yml; empty: no main configuration
  std::string dsl;  // load.dsl; empty: none
  std::vector<std::string> args;
  int code;
  std::vector<std::string> hit;      // paths the server must have answered
  std::vector<std::string> not_hit;  // paths it must not have seen
  std::string shows = "";            // a text the output must hold
  std::vector<std::string> env = {};
  std::map<std::string, std::string> files = {};  // further files: path -> text
  std::string hides = "";                         // a text the output must not hold
};

TEST(QuorlixProgram, ExitCodesOfWhatRuns) {
  const std::vector<Case> cases = {
      {"nothing configured", "", "", {}, 0, {}, {}},
      // The service name matters only to the service actions: a load run does not fail on
      // one that no unit could have.
      {"a SERVICE_NAME that no unit could have",
       kYAMLRequests,
       "",
       {"-l", "1"},
       0,
       {"/yaml"},
       {},
       "",
       {"SERVICE_NAME=my service"}},
      {"assert_invalid with a transport error",
       "runner: {no_warm: true, assert_invalid: true, assert_error: true}\n"
       "requests:\n"
       "  - request: {method: GET, url: 'http://127.0.0.1:1/down'}\n",
       "",
       {"-l", "2"},
       1,
       {},
       {}},
      {"assert_error with a transport error",
       "",
       kDSLTransportError,
       {"-run", "load.dsl", "-l", "2"},
       2,
       {},
       {}},
      {"assert_error with failed assertions and no transport error",
       "",
       "# runner: {no_warm: true, assert_error: true}\nGET http://{srv}/dsl\n# 201\n",
       {"-run", "load.dsl", "-l", "2"},
       0,
       {"/dsl"},
       {}},
      {"assert_invalid with failed assertions",
       "",
       "# runner: {no_warm: true, assert_invalid: true}\nGET http://{srv}/dsl\n# 201\n",
       {"-run", "load.dsl", "-l", "2"},
       1,
       {"/dsl"},
       {}},
      // -l 1 with the warmup on: the warmup's request is the whole run, and its outcome
      // still decides the code.
      {"a failed assertion of a warmup that spends the budget",
       "",
       "# runner: {assert_invalid: true}\nGET http://{srv}/dsl\n# 201\n",
       {"-run", "load.dsl", "-l", "1"},
       1,
       {"/dsl"},
       {},
       "No request to execute"},
      {"a transport error of a warmup that spends the budget",
       "",
       "# runner: {assert_error: true}\nGET http://127.0.0.1:1/down\n",
       {"-run", "load.dsl", "-l", "1"},
       2,
       {},
       {},
       "No request to execute"},
      {"a DSL run inherits the main runner section",
       "runner: {no_warm: true, assert_invalid: true}\n",
       "GET http://{srv}/dsl\n# 201\n",
       {"-run", "load.dsl", "-l", "2"},
       1,
       {"/dsl"},
       {}},
      {"a DSL run giving 2 with mixed stops before the YAML requests",
       kYAMLRequests,
       kDSLTransportError,
       {"-run", "load.dsl", "-mixed", "-l", "2"},
       2,
       {},
       {"/yaml"}},
      {"run and requests without mixed run only the DSL",
       kYAMLRequests,
       "# runner: {no_warm: true}\nGET http://{srv}/dsl\n",
       {"-run", "load.dsl", "-l", "2"},
       0,
       {"/dsl"},
       {"/yaml"}},
      {"with mixed the DSL runs, then the YAML requests",
       kYAMLRequests,
       "# runner: {no_warm: true}\nGET http://{srv}/dsl\n",
       {"-run", "load.dsl", "-mixed", "-l", "2"},
       0,
       {"/dsl", "/yaml"},
       {}},
      {"requests and tests without mixed run only the requests",
       std::string(kYAMLRequests) + kOneTest,
       "",
       {"-l", "2"},
       0,
       {"/yaml"},
       {"/suite"},
       "",
       {},
       {{"t1/quorlix.dsl", kPassingTest}}},
      {"with mixed the suite runs after the requests",
       std::string(kYAMLRequests) + kOneTest,
       "",
       {"-l", "2", "-mixed"},
       0,
       {"/yaml", "/suite"},
       {},
       "[TEST][SUCCESS] [t1]",
       {},
       {{"t1/quorlix.dsl", kPassingTest}}},
      {"a test that fails ends with 1",
       kOneTest,
       "",
       {"-l", "2"},
       1,
       {"/suite"},
       {},
       "[TEST][FAILED] [t1]",
       {},
       {{"t1/quorlix.dsl",
         "# runner: {no_warm: true, assert_invalid: true}\n"
         "GET http://{srv}/suite\n# 201\n"}}},
      // A misspelt `path` must not run the main configuration as the test and pass.
      {"a test without a path is aborted",
       "tests:\n  - pth: t1\n  - path: t2\n",
       "",
       {"-l", "2"},
       1,
       {"/suite"},
       {},
       "[TEST][ABORTED (the test has no path: set `path` to its test directory)] []",
       {},
       {{"t1/quorlix.dsl", kPassingTest}, {"t2/quorlix.dsl", kPassingTest}}},
      // Inside the suite the rule for a broken request file shows: with the setting off the
      // test fails and the suite goes on; with it on the program ends at once.
      {"a test whose DSL file does not compile (panic_on_config_error off)",
       std::string(kTwoTests) + "configs: {panic_on_config_error: false}\n",
       "",
       {"-l", "2"},
       1,
       {"/suite"},
       {},
       "[TEST][FAILED] [t1]",
       {},
       {{"t1/quorlix.dsl", "GET http://{srv}/broken\n# 200 {a: \n"},
        {"t2/quorlix.dsl", kPassingTest}}},
      {"a test whose DSL file does not compile (panic_on_config_error on)",
       kTwoTests,
       "",
       {"-l", "2"},
       1,
       {},
       {"/suite"},
       "compile errors",
       {},
       {{"t1/quorlix.dsl", "GET http://{srv}/broken\n# 200 {a: \n"},
        {"t2/quorlix.dsl", kPassingTest}},
       "[TEST]["},
      {"YAML requests alone", kYAMLRequests, "", {"-l", "2"}, 0, {"/yaml"}, {}},
      // Without a main file panic_on_config_error is off: the broken file is logged and the
      // run still fails instead of passing with nothing sent.
      {"a DSL file that does not compile (panic_on_config_error off)",
       "",
       "GET http://{srv}/dsl\n# 200 {a: \n",
       {"-run", "load.dsl", "-l", "2"},
       1,
       {},
       {"/dsl"},
       "compile errors"},
      {"a DSL file that does not compile (panic_on_config_error on)",
       kYAMLRequests,
       "GET http://{srv}/dsl\n# 200 {a: \n",
       {"-run", "load.dsl", "-mixed", "-l", "2"},
       1,
       {},
       {"/dsl", "/yaml"},
       "compile errors"},
      // A request set nests at most 64 levels, and every alternative takes two: the deepest
      // chain runs and passes; one more is refused in the request file's own terms.
      {"an assertion of 28 alternatives",
       "",
       DSLStatusAlternatives(28),
       {"-run", "load.dsl", "-l", "2"},
       0,
       {"/deep"},
       {}},
      {"an assertion of 29 alternatives",
       "",
       DSLStatusAlternatives(29),
       {"-run", "load.dsl", "-l", "2"},
       1,
       {},
       {"/deep"},
       "nested too deeply: the compiled request set would nest more than"},
      {"a DSL file that cannot be rendered",
       "",
       "GET http://{srv}/$[[env.A\n",
       {"-run", "load.dsl", "-l", "2"},
       1,
       {},
       {}},
      // A value that refers to itself ten times multiplies the text tenfold at every pass:
      // the rendering stops at what its references can bring in, long before memory ends.
      {"a main file whose env value refers to itself ten times",
       "env: {A: '" + Repeat("$[[env.A]]", 10) + "'}\n" + kYAMLRequests,
       "",
       {"-l", "1"},
       1,
       {},
       {"/yaml"},
       "does a variable refer to itself?"},
      // Only the default main file may be missing: a file named on the command line must be
      // there, else the run would go on without what it holds.
      {"a main file named on the command line that is missing",
       "",
       "# runner: {no_warm: true}\nGET http://{srv}/dsl\n",
       {"-config", "nope.yml", "-run", "load.dsl", "-l", "2"},
       1,
       {},
       {"/dsl"},
       "main config file [nope.yml] not exists"},
      {"a missing DSL file",
       "",
       "",
       {"-run", "nope.dsl"},
       1,
       {},
       {},
       "failed to absolutize path 'nope.dsl'"},
      {"a DSL path that is a directory names it",
       "",
       "",
       {"-run", "d.dsl"},
       1,
       {},
       {},
       "d.dsl, file does not exist",
       {},
       {{"d.dsl/keep", "x"}}},
      // The compiled request set is logged at debug level with its credentials masked.
      {"credentials of a DSL file stay out of the debug log",
       "",
       "# runner: {no_warm: true}\nGET http://{srv}/dsl\n"
       "# request: {headers: [{Authorization: 'Bearer hunter2'}, {Accept: 'text/plain'}],"
       " basic_auth: {username: 'u', password: 'hunter2'}}\n",
       {"-run", "load.dsl", "-l", "1", "-log", "debug"},
       0,
       {"/dsl"},
       {},
       "- Authorization: ******",
       {},
       {},
       "hunter2"},
      // So are the password and the token that URLs carry, the default endpoint's as well.
      {"credentials in the URLs of a DSL file stay out of the debug log",
       "",
       "# runner: {no_warm: true, default_endpoint: 'http://ep:hunter2@{srv}'}\n"
       "GET http://admin:hunter2@{srv}/dsl?token=hunter2&n=1\n"
       "\n"
       "GET /dsl2\n",
       {"-run", "load.dsl", "-l", "2", "-log", "debug"},
       0,
       {"/dsl?token=hunter2&n=1", "/dsl2"},
       {},
       "url: \"http://***@127.0.0.1:",
       {},
       {},
       "hunter2"},
      // The line of a failed assertion names the request's URL without its password.
      {"a failed assertion on a URL with a password",
       "",
       "# runner: {no_warm: true, assert_invalid: true}\nGET http://admin:hunter2@{srv}/dsl\n"
       "# 201\n",
       {"-run", "load.dsl", "-l", "1"},
       1,
       {"/dsl"},
       {},
       "GET http://***@127.0.0.1:",
       {},
       {},
       "hunter2"},
      {"a request that cannot be built names its URL",
       "runner: {no_warm: true}\nrequests:\n  - request: {method: GET, url: 'http://[x/'}\n",
       "",
       {"-l", "2"},
       1,
       {},
       {},
       "cannot parse the URL \"http://[x/\": "},
      {"a warmup request without a host names the item and its URL",
       "",
       "GET http://{srv}/dsl\n\nGET {srv}/no-scheme\n",
       {"-run", "load.dsl", "-l", "4"},
       1,
       {"/dsl"},
       {},
       "request 2 (GET \"127.0.0.1:"},
      {"the env section and the process environment render a DSL file",
       "env: {A: x, HOST: '{srv}'}\n",
       "# runner: {no_warm: true}\nGET http://$[[env.HOST]]/$[[env.A]]\n",
       {"-run", "load.dsl", "-l", "1"},
       0,
       {"/y"},
       {"/x"},
       "",
       {"A=y"}},
      {"a section that cannot be unpacked (panic_on_config_error on)",
       kBadRunner,
       "",
       {"-l", "2"},
       1,
       {},
       {"/yaml"},
       "total_rounds"},
      {"a section that cannot be unpacked (panic_on_config_error off)",
       std::string(kBadRunner) + "configs: {panic_on_config_error: false}\n",
       "",
       {"-l", "2"},
       0,
       {"/yaml"},
       {},
       "total_rounds"},
      // A lock that names no process is deleted and ends the start with the lock's path;
      // the next start takes the directory.
      {"a node lock that is not a number",
       kYAMLRequests,
       "",
       {"-l", "2"},
       1,
       {},
       {"/yaml"},
       "invalid lock file: data/quorlix/nodes/n1/.lock, deleting now",
       {},
       {{"data/quorlix/nodes/n1/.lock", "abc"}}},
      {"a node lock that is not positive",
       kYAMLRequests,
       "",
       {"-l", "2"},
       1,
       {},
       {"/yaml"},
       "invalid lock file: data/quorlix/nodes/n1/.lock, deleting now",
       {},
       {{"data/quorlix/nodes/n1/.lock", "-5"}}},
      // References nested past the bound of every nesting are refused when the configuration
      // is read, before anything is sent, instead of overflowing a worker's stack.
      {"a URL of references nested 500 deep",
       "runner: {no_warm: true}\nrequests:\n  - request: {method: GET, url: 'http://{srv}/" +
           Repeat("$[[", 500) + "a" + Repeat("]]", 500) + "'}\n",
       "",
       {"-l", "1"},
       1,
       {},
       {},
       "exceeded maximum nesting depth of 64"},
      // Start-up failures end before the shutdown path, with the error on standard error:
      // before the runtime starts (the main file) and on it (the configurations directory).
      {"a main file that cannot be parsed",
       "runner: [\n",
       "",
       {"-l", "2"},
       1,
       {},
       {},
       "error loading confiuration file: ",
       {},
       {},
       "now terminated."},
      {"a configurations directory that cannot be loaded",
       std::string(kYAMLRequests) + "path: {configs: confs}\n",
       "",
       {"-l", "2"},
       1,
       {},
       {"/yaml"},
       "/confs/b.yml, line 1: did not find expected node content",
       {},
       {{"confs/a.yml", "x: 1\n"}, {"confs/b.yml", "y: [\n"}},
       "now terminated."},
      {"a metric_sample_size beyond what the system can hold",
       "runner: {no_warm: true, metric_sample_size: 4611686018427387904}\n"
       "requests:\n"
       "  - request: {method: GET, url: 'http://{srv}/yaml'}\n",
       "",
       {"-l", "2"},
       1,
       {},
       {"/yaml"},
       "metric_sample_size 4611686018427387904: the system cannot hold that many samples"},
      // The simple client's own error line shows the manager's URL without its password. The
      // registration runs beside the load run, which lasts two seconds so as to end after it.
      {"a configuration manager that cannot be reached",
       std::string(kYAMLRequests) +
           "configs: {managed: true, servers: ['http://admin:hunter2@127.0.0.1:1']}\n",
       "",
       {"-d", "2", "-r", "1"},
       0,
       {"/yaml"},
       {},
       "error in request: POST \"http://***@127.0.0.1:1/instance/_register\"",
       {},
       {},
       "hunter2"},
      // A proxy URL that does not parse is named without its password, well formed or not
      // (two seconds of load run, as above).
      {"a configuration manager behind a proxy whose URL does not parse",
       std::string(kYAMLRequests) + "configs: {managed: true, servers: ['http://127.0.0.1:1']}\n"
                                    "http_client:\n"
                                    "  configs:\n"
                                    "    proxy: {enabled: true, default_config: {http_proxy: "
                                    "'http://admin:hun ter2@p:1'}}\n",
       "",
       {"-d", "2", "-r", "1"},
       0,
       {"/yaml"},
       {},
       "error in request: invalid HTTP proxy URL: parse \"http://***@p:1\"",
       {},
       {},
       "ter2"},
      {"a configuration manager behind an environment proxy of an unknown scheme",
       std::string(kYAMLRequests) +
           "configs: {managed: true, servers: ['http://manager.invalid:1']}\n"
           "http_client:\n"
           "  configs:\n"
           "    proxy: {enabled: true, default_config: {using_proxy_env: true}}\n",
       "",
       {"-d", "2", "-r", "1"},
       0,
       {"/yaml"},
       {},
       "invalid proxy address \"ftp://***@p:1\": unsupported scheme \"ftp\"",
       {"HTTP_PROXY=ftp://admin:hun ter2@p:1"},
       {},
       "ter2"},
      {"a statsd module that cannot start",
       std::string(kYAMLRequests) +
           "statsd: {enabled: true, protocol: tcp, host: 127.0.0.1, port: 1}\n",
       "",
       {"-l", "2"},
       1,
       {},
       {"/yaml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::testing::InRuntime([&] {
      Seen seen;
      Stage stage(seen.Handler());
      if (!c.yml.empty()) stage.Write("quorlix.yml", c.yml);
      if (!c.dsl.empty()) stage.Write("load.dsl", c.dsl);
      for (const auto& [path, text] : c.files) stage.Write(path, text);
      Outcome out = RunQuorlix(stage.dir.path(), c.args, c.env);
      EXPECT_EQ(out.status.code, c.code) << out.output;
      EXPECT_EQ(out.status.signal, 0) << out.output;
      for (const std::string& p : c.hit) EXPECT_GT(seen.Count(p), 0) << p << "\n" << out.output;
      for (const std::string& p : c.not_hit) EXPECT_EQ(seen.Count(p), 0) << p;
      if (!c.hit.empty()) {
        // The program's own User-Agent: name, version and build number.
        EXPECT_THAT(seen.UserAgent(),
                    MatchesRegex("quorlix/[0-9]+\\.[0-9]+\\.[0-9]+-[a-z]+/[0-9]{8}"));
      }
      if (!c.hides.empty()) {
        EXPECT_EQ(out.output.find(c.hides), std::string::npos) << out.output;
      }
      if (!c.shows.empty()) {
        EXPECT_NE(out.output.find(c.shows), std::string::npos) << out.output;
      }
    });
  }
}

// A command line the program cannot take ends it with 2, the error and the option listing,
// before anything is sent; the words after an option's place are never left unread.
TEST(QuorlixProgram, ABadCommandLineSendsNothing) {
  struct Bad {
    std::vector<std::string> args;
    std::string shows;
  };
  const std::vector<Bad> cases = {
      {{"-run", "load.dsl", "-bogus"}, "unknown option: -bogus"},
      {{"-run", "load.dsl", "-c"}, "option needs a value: -c"},
      {{"-run", "load.dsl", "-c", "abc"}, "invalid value \"abc\" for option -c: invalid syntax"},
      {{"-run", "load.dsl", "-d", "1.5"}, "invalid value \"1.5\" for option -d: invalid syntax"},
      {{"-run", "load.dsl", "-l", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for option -l: value out of range"},
      {{"-run", "load.dsl", "extra", "-l", "2"}, "unexpected argument: extra"},
      {{"load.dsl", "-run", "load.dsl"}, "unexpected argument: load.dsl"},
      // Only a command line that starts with it is the keystore command.
      {{"-run", "load.dsl", "keystore", "list"}, "unexpected argument: keystore"},
  };
  qx::testing::InRuntime([&] {
    Seen seen;
    Stage stage(seen.Handler());
    stage.Write("load.dsl", "# runner: {no_warm: true}\nGET http://{srv}/dsl\n");
    for (const Bad& c : cases) {
      SCOPED_TRACE(c.shows);
      Outcome out = RunQuorlix(stage.dir.path(), c.args);
      EXPECT_EQ(out.status.code, 2) << out.output;
      EXPECT_NE(out.output.find(c.shows + "\nUsage of quorlix:\n"), std::string::npos)
          << out.output;
    }
    EXPECT_EQ(seen.Count("/dsl"), 0);
  });
}

// A processor count the system cannot make ends the start with the count it could not reach,
// a count past 32 bits among them (it once wrapped round to a single thread and ran).
TEST(QuorlixProgram, AProcessorCountPastWhatCanRunFailsTheStart) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime needs descriptors of its own to check the type of an object, and
  // this start has spent them all: it reports a false fault there.
  GTEST_SKIP() << "runs only in a build without sanitizers";
#endif
  qx::testing::InRuntime([&] {
    Seen seen;
    Stage stage(seen.Handler());
    stage.Write("load.dsl", "# runner: {no_warm: true}\nGET http://{srv}/dsl\n");
    for (const std::string cpu : {"100000", "4294967297"}) {
      SCOPED_TRACE(cpu);
      Outcome out = RunQuorlix(stage.dir.path(),
                               {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", QX_QUORLIX_BINARY,
                                "-cpu", cpu, "-run", "load.dsl", "-l", "1"},
                               {}, "/bin/sh");
      EXPECT_EQ(out.status.code, 1) << out.output;
      EXPECT_THAT(out.output,
                  ::testing::HasSubstr(" of " +
                                       (cpu == "100000" ? cpu : std::string("2147483647")) + ": "));
    }
    EXPECT_EQ(seen.Count("/dsl"), 0);
  });
}

// A local UDP socket standing in for a statsd collector.
class StatsdSink {
 public:
  StatsdSink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  ~StatsdSink() { ::close(fd_); }
  int port() const { return port_; }
  // Every datagram received so far, joined by newlines.
  std::string Drain() {
    std::string all;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
      all.append(buf, static_cast<size_t>(n)).push_back('\n');
    }
    return all;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The sum of each counter's values in statsd lines ("name:value|c", one a line).
std::map<std::string, int> CounterTotals(const std::string& sent) {
  std::map<std::string, int> counts;
  std::istringstream lines(sent);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.find("|c") == std::string::npos) continue;
    counts[line.substr(0, colon)] += std::stoi(line.substr(colon + 1));
  }
  return counts;
}

// The text of the one file named `name` under `dir` (a node's ".sequences" or ".meta"), or ""
// when there is none.
std::string NodeFile(const std::string& dir, std::string_view name) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename() == name) {
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
  }
  return "";
}

// The end of a run stops the statsd module, which sends what its interval (far longer than the
// run) still holds, and saves the sequence counters, whichever way the run ends.
TEST(QuorlixProgram, ExitFlushesStatsdAndSavesSequences) {
  struct Ending {
    const char* name;
    std::string url;  // of the one request
    int code;
  };
  for (const Ending& e : {Ending{"a passing run", "http://{srv}/seq/$[[seq]]", 0},
                          Ending{"a run failure", "http://[x/$[[seq]]", 1}}) {
    SCOPED_TRACE(e.name);
    qx::testing::InRuntime([&] {
      Seen seen;
      Stage stage(seen.Handler());
      StatsdSink sink;
      stage.Write("quorlix.yml",
                  "statsd: {enabled: true, host: 127.0.0.1, port: " + std::to_string(sink.port()) +
                      ", interval_in_seconds: 3600}\n"
                      "variables:\n"
                      "  - {name: seq, type: sequence}\n"
                      "runner: {no_warm: true}\n"
                      "requests:\n"
                      "  - request: {method: GET, url: '" +
                      e.url + "'}\n");
      Outcome out = RunQuorlix(stage.dir.path(), {"-l", "3"});
      EXPECT_EQ(out.status.code, e.code) << out.output;
      if (e.code == 0) {
        EXPECT_EQ(seen.Count("/seq/3"), 1) << out.output;
        EXPECT_NE(sink.Drain().find("request.total:3|c"), std::string::npos);
      }
      const std::string saved = NodeFile(stage.dir.path(), ".sequences");
      EXPECT_NE(saved.find("\"seq\""), std::string::npos) << saved << out.output;
    });
  }
}

// The path of the one file named `name` under `dir`, or "" when there is none.
std::string NodeFilePath(const std::string& dir, std::string_view name) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename() == name) return e.path().string();
  }
  return "";
}

constexpr const char* kSequenceRun =
    "variables:\n"
    "  - {name: seq, type: sequence}\n"
    "runner: {no_warm: true}\n"
    "requests:\n"
    "  - request: {method: GET, url: 'http://{srv}/seq/$[[seq]]'}\n";

// A ".sequences" file that cannot be read or decoded ends the start before anything is sent,
// and stays as it was: counters begun again at 1 would send the values earlier runs sent, and
// their save at the end would overwrite the ones the file holds.
TEST(QuorlixProgram, ASequenceFileThatCannotBeLoadedEndsTheStart) {
  qx::testing::InRuntime([&] {
    Seen seen;
    Stage stage(seen.Handler());
    stage.Write("quorlix.yml", kSequenceRun);
    Outcome first = RunQuorlix(stage.dir.path(), {"-l", "2"});
    ASSERT_EQ(first.status.code, 0) << first.output;
    ASSERT_EQ(seen.Count("/seq/2"), 1) << first.output;
    const std::string file = NodeFilePath(stage.dir.path(), ".sequences");
    ASSERT_FALSE(file.empty()) << first.output;
    // As the program names it: below its working directory.
    const std::string named = std::filesystem::relative(file, stage.dir.path()).string();

    struct Damage {
      const char* name;
      std::function<void()> make;
      std::string says;
    };
    const std::string cut = "{\"format\":\"quorlix-sequences\",\"ver";
    const Damage damages[] = {
        {"cut short", [&] { std::ofstream(file, std::ios::trunc) << cut; },
         "corrupt sequence file " + named + ": invalid JSON"},
        {"no regular file",
         [&] {
           std::filesystem::remove(file);
           std::filesystem::create_directories(file + "/inside");
         },
         "failed to read sequences from " + named + ": file does not exist"},
    };
    for (const Damage& d : damages) {
      SCOPED_TRACE(d.name);
      d.make();
      Outcome out = RunQuorlix(stage.dir.path(), {"-l", "2"});
      EXPECT_EQ(out.status.code, 1) << out.output;
      EXPECT_NE(out.output.find(d.says), std::string::npos) << out.output;
      EXPECT_EQ(seen.Count("/seq/1"), 1) << out.output;  // nothing sent again
      // The damage is left as it was.
      if (std::filesystem::is_regular_file(file)) {
        EXPECT_EQ(NodeFile(stage.dir.path(), ".sequences"), cut);
      } else {
        EXPECT_TRUE(std::filesystem::is_directory(file + "/inside"));
      }
    }
  });
}

// The binary started in `dir` (greetings off) with `args`, its output kept.
// With `input`, a shell redirection of its standard input ("< stdin.fifo" for a FIFO in `dir`,
// which the program then opens once the test has opened it for writing; "<&-" for none).
std::unique_ptr<qx::process::Child> StartQuorlix(const TempDir& dir, std::vector<std::string> args,
                                                 const std::string& input = "") {
  std::vector<std::string> env = qx::process::Environ();
  env.push_back("SILENT_GREETINGS=1");
  args.insert(args.begin(), QX_QUORLIX_BINARY);
  if (!input.empty()) {
    // The shell sets the input up and becomes the program (same pid).
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + input});
  }
  auto child = qx::process::Child::Spawn({.argv = args, .env = env, .dir = dir.path()});
  EXPECT_TRUE(child.has_value()) << child.error().Message();
  return child.has_value() ? std::move(*child) : nullptr;
}

// Waits (bounded) until `done` holds; false when it never did.
bool Eventually(const std::function<bool()>& done) {
  const auto give_up = qx::runtime::Now() + std::chrono::seconds(30);
  while (!done()) {
    if (qx::runtime::Now() > give_up) return false;
    qx::runtime::Sleep(std::chrono::milliseconds(20));
  }
  return true;
}

// A save of the sequence counters that fails at the end of a run fails the run (status 1),
// with the error naming the file: the next start would send the values this run sent again.
TEST(QuorlixProgram, ASequenceSaveThatFailsFailsTheRun) {
  qx::testing::InRuntime([&] {
    std::atomic<int> asked{0};
    Stage stage([&](qx::testing::Exchange& ex) {
      asked.fetch_add(1);
      ex.Reply(200, "ok");
    });
    stage.Write("quorlix.yml", kSequenceRun);
    auto child = StartQuorlix(stage.dir, {"-d", "60", "-r", "5"});
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(Eventually([&] { return asked.load() >= 1; })) << child->Output();
    // The restore found no file; a non-empty directory in its place refuses the save's rename.
    std::string data;
    ASSERT_TRUE(Eventually([&] {
      data = NodeFilePath(stage.dir.path(), ".meta");
      return !data.empty();
    })) << child->Output();
    const std::string file = std::filesystem::path(data).parent_path() / ".sequences";
    ASSERT_TRUE(std::filesystem::create_directories(file + "/inside"));
    child->Signal(SIGINT);
    std::optional<qx::process::ExitStatus> status =
        child->Wait(qx::runtime::Now() + std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << child->Output();
    EXPECT_EQ(status->signal, 0) << child->Output();
    EXPECT_EQ(status->code, 1) << child->Output();
    const std::string named = std::filesystem::relative(file, stage.dir.path()).string();
    EXPECT_NE(child->Output().find("failed to save sequences to " + named + ": rename "),
              std::string::npos)
        << child->Output();
  });
}

// A statsd table with less room than a run has metric names loses none of them: with room
// for two, the per-status counts are sent beside the timing and the total.
TEST(QuorlixProgram, StatsdSendsEveryMetricWhateverTheBufferSize) {
  qx::testing::InRuntime([&] {
    Stage stage([](qx::testing::Exchange& ex) {
      const bool found = ex.req.Header.RequestURI() == std::string_view("/ok");
      ex.Reply(found ? 200 : 404, found ? "ok" : "missing");
    });
    StatsdSink sink;
    stage.Write("quorlix.yml",
                "statsd: {enabled: true, host: 127.0.0.1, port: " + std::to_string(sink.port()) +
                    ", interval_in_seconds: 3600, buffer_size: 2}\n"
                    "runner: {no_warm: true}\n"
                    "requests:\n"
                    "  - request: {method: GET, url: 'http://{srv}/ok'}\n"
                    "  - request: {method: GET, url: 'http://{srv}/missing'}\n");
    Outcome out = RunQuorlix(stage.dir.path(), {"-l", "4"});
    EXPECT_EQ(out.status.code, 0) << out.output;
    // Full tables are flushed early, so a counter may come in parts: they are added up.
    const std::string sent = sink.Drain();
    std::map<std::string, int> counts = CounterTotals(sent);
    EXPECT_EQ(counts["app.request.200"], 2) << sent;
    EXPECT_EQ(counts["app.request.404"], 2) << sent;
    EXPECT_EQ(counts["app.request.total"], 4) << sent;
    EXPECT_EQ(out.output.find("dropped"), std::string::npos) << out.output;
  });
}

// Ctrl+C or a termination request during a run reaches the run as well as the shell: the run
// ends its rounds, prints its report, writes its result file and ends with its own code (here
// 1 for the failed assertions), not the shell's 0. A worker waiting on a request without a
// timeout (the server went silent) does not hold that back: a second later its exchange is
// cut short and counted as a transport error, so the report shows the three requests that
// were answered and the two that were not.
TEST(QuorlixProgram, ASignalDuringARunEndsItWithItsReport) {
  struct Case {
    const char* name;
    int sig;
    bool silent;  // the server answers three requests, then nothing
  };
  for (const Case& c : {Case{"interrupt", SIGINT, false}, Case{"termination", SIGTERM, false},
                        Case{"interrupt, silent server", SIGINT, true},
                        Case{"termination, silent server", SIGTERM, true}}) {
    SCOPED_TRACE(c.name);
    qx::testing::InRuntime([&] {
      std::atomic<int> asked{0};
      qx::runtime::Event release;
      Stage stage(AnswersThenSilent(c.silent, std::chrono::milliseconds(0), asked, release));
      stage.Write("load.dsl",
                  "# runner: {no_warm: true, assert_invalid: true}\n"
                  "GET http://{srv}/dsl\n# 201\n");
      auto child = StartQuorlix(
          stage.dir, {"-run", "load.dsl", "-c", "2", "-d", "60", "-result-file", "r.json"});
      ASSERT_NE(child, nullptr);
      // Signal once the run is sending; with the silent server, once both workers wait.
      EXPECT_TRUE(Eventually([&] { return asked.load() >= (c.silent ? 5 : 1); }));
      const auto signalled = qx::runtime::Now();
      child->Signal(c.sig);
      std::optional<qx::process::ExitStatus> status =
          child->Wait(signalled + std::chrono::seconds(60));
      release.Set();
      ASSERT_TRUE(status.has_value()) << child->Output();
      const std::string out = child->Output();
      // Well before the 60 s of the run.
      EXPECT_LT(qx::runtime::Now() - signalled, std::chrono::seconds(20));
      EXPECT_EQ(status->signal, 0) << out;
      EXPECT_EQ(status->code, 1) << out;
      EXPECT_NE(out.find("Requests/sec"), std::string::npos) << out;
      EXPECT_NE(out.find("result file written: r.json"), std::string::npos) << out;
      EXPECT_TRUE(std::filesystem::exists(stage.dir.Path("r.json")));
      if (c.silent) {
        EXPECT_NE(out.find("\n5 requests finished"), std::string::npos) << out;
        EXPECT_NE(out.find("Assert Invalid:\t\t5\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Status 0:\t\t2\n"), std::string::npos) << out;
      }
    });
  }
}

// An interrupt or a termination request stops the modules at once, while the run still ends
// the requests it has in flight and counts them in its report: the statsd collector gets
// every one of them too, once (the interval is far longer than the run, so everything comes
// from the sends at the end).
TEST(QuorlixProgram, ASignalDuringARunSendsStatsdEveryCountedRequest) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    qx::testing::InRuntime([&] {
      std::atomic<int> asked{0};
      qx::runtime::Event release;
      // Slow answers, so that every worker has a request in flight when the signal comes.
      Stage stage(AnswersThenSilent(false, std::chrono::milliseconds(300), asked, release));
      StatsdSink sink;
      stage.Write("quorlix.yml",
                  "statsd: {enabled: true, host: 127.0.0.1, port: " + std::to_string(sink.port()) +
                      ", interval_in_seconds: 3600}\n"
                      "runner: {no_warm: true}\n"
                      "requests:\n"
                      "  - request: {method: GET, url: 'http://{srv}/slow'}\n");
      auto child = StartQuorlix(stage.dir, {"-c", "4", "-d", "60"});
      ASSERT_NE(child, nullptr);
      EXPECT_TRUE(Eventually([&] { return asked.load() >= 8; }));
      child->Signal(sig);
      std::optional<qx::process::ExitStatus> status =
          child->Wait(qx::runtime::Now() + std::chrono::seconds(60));
      ASSERT_TRUE(status.has_value()) << child->Output();
      const std::string out = child->Output();
      EXPECT_EQ(status->code, 0) << out;
      const size_t end = out.find(" requests finished");
      ASSERT_NE(end, std::string::npos) << out;
      const size_t start = out.rfind('\n', end) + 1;
      const int reported = std::stoi(out.substr(start, end - start));
      EXPECT_GE(reported, 8) << out;
      std::map<std::string, int> counts = CounterTotals(sink.Drain());
      EXPECT_EQ(counts["app.request.total"], reported) << out;
      EXPECT_EQ(counts["app.request.200"], reported) << out;
      EXPECT_EQ(counts["app.request.duration.count"], reported) << out;
    });
  }
}

// A run stopped by one termination request (as `timeout` around the program sends it) while
// a server never answers does not pass as a run without requests: the two requests still
// without an answer a second after the signal count as transport errors, and with
// assert_error the exit code is 2.
TEST(QuorlixProgram, AStopDoesNotPassAServerThatNeverAnswered) {
  qx::testing::InRuntime([&] {
    std::atomic<int> asked{0};
    qx::runtime::Event release;
    Stage stage([&](qx::testing::Exchange& ex) {
      asked.fetch_add(1);
      (void)release.Wait(qx::runtime::Now() + std::chrono::seconds(120));
      ex.close = true;
    });
    stage.Write("load.dsl",
                "# runner: {no_warm: true, assert_error: true}\nGET http://{srv}/hang\n");
    auto child = StartQuorlix(stage.dir, {"-run", "load.dsl", "-c", "2", "-d", "60"});
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(Eventually([&] { return asked.load() >= 2; }));
    const auto signalled = qx::runtime::Now();
    child->Signal(SIGTERM);
    std::optional<qx::process::ExitStatus> status =
        child->Wait(signalled + std::chrono::seconds(60));
    release.Set();
    ASSERT_TRUE(status.has_value()) << child->Output();
    const std::string out = child->Output();
    EXPECT_LT(qx::runtime::Now() - signalled, std::chrono::seconds(20));
    EXPECT_EQ(status->signal, 0) << out;
    EXPECT_EQ(status->code, 2) << out;
    EXPECT_NE(out.find("\n2 requests finished"), std::string::npos) << out;
    EXPECT_NE(out.find("Number of Errors:\t2\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("No statistics collected"), std::string::npos) << out;
    EXPECT_EQ(asked.load(), 2);
  });
}

// The processor time (user and system) a process has used so far, in seconds.
double CPUSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream rest(stat.substr(std::min(stat.rfind(')') + 1, stat.size())));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i >= 14) ticks += std::strtol(field.c_str(), nullptr, 10);  // utime, stime
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Workers whose every sending fails at once (a dial refused, a request without a host) still
// let the other tasks of their processor threads run: with more workers than threads, an
// interrupt ends the run at once, with its report. It used to wait for the end of the
// duration, the run's interrupt watch queued behind workers that never waited for anything;
// and an item sent again and again (execute_repeat_times) held the run for ever, signals
// and all.
TEST(QuorlixProgram, WorkersWhoseSendsFailAtOnceLetAnInterruptIn) {
  for (const char* request :
       {"{method: GET, url: 'http://127.0.0.1:1/refused'}", "{method: GET, url: '/no-host'}",
        "{method: GET, url: 'http://127.0.0.1:1/refused', "
        "execute_repeat_times: 1000000000}"}) {
    SCOPED_TRACE(request);
    qx::testing::InRuntime([&] {
      TempDir dir;
      dir.Write("quorlix.yml", std::string("runner: {no_warm: true, assert_error: true}\n"
                                           "requests:\n"
                                           "  - request: ") +
                                   request + "\n");
      auto child = StartQuorlix(dir, {"-c", "256", "-d", "60"});
      ASSERT_NE(child, nullptr);
      // Once the shell is up, and then the workers have spent processor time sending.
      EXPECT_TRUE(Eventually(
          [&] { return child->Output().find("is up and running") != std::string::npos; }));
      const double up = CPUSeconds(child->pid());
      EXPECT_TRUE(Eventually([&] { return CPUSeconds(child->pid()) >= up + 0.5; }));
      const auto signalled = qx::runtime::Now();
      child->Signal(SIGINT);
      std::optional<qx::process::ExitStatus> status =
          child->Wait(signalled + std::chrono::seconds(90));
      ASSERT_TRUE(status.has_value()) << child->Output();
      const std::string out = child->Output();
      EXPECT_LT(qx::runtime::Now() - signalled, std::chrono::seconds(20));
      EXPECT_EQ(status->signal, 0) << out;
      EXPECT_EQ(status->code, 2) << out;
      EXPECT_NE(out.find(" requests finished"), std::string::npos) << out;
    });
  }
}

// A signal ends the run it reaches with its report, and nothing starts after it: with -mixed
// the configured requests do not run (the process ends with the interrupted run's 0), and the
// suite starts no further test (it is "ABORTED" in the summary, and the suite gives 1). Either
// later run would fail its assertions, which the shell's end of the process would have turned
// into 0.
TEST(QuorlixProgram, NothingStartsAfterARunASignalEnded) {
  struct Case {
    const char* name;
    int sig;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> shows;
  };
  constexpr const char* kFirst = "# runner: {no_warm: true}\nGET http://{srv}/first\n";
  constexpr const char* kLater =
      "# runner: {no_warm: true, assert_invalid: true}\nGET http://{srv}/later\n# 201\n";
  const std::vector<Case> cases = {
      {"mixed, interrupt",
       SIGINT,
       {{"quorlix.yml",
         "runner: {no_warm: true, assert_invalid: true}\n"
         "requests:\n"
         "  - request: {method: GET, url: 'http://{srv}/later'}\n"
         "    assert: {equals: {_ctx.response.status: 201}}\n"},
        {"load.dsl", kFirst}},
       {"-run", "load.dsl", "-mixed"},
       0,
       {"Requests/sec"}},
      {"suite, termination",
       SIGTERM,
       {{"quorlix.yml", kTwoTests}, {"t1/quorlix.dsl", kFirst}, {"t2/quorlix.dsl", kLater}},
       {},
       1,
       {"[TEST][SUCCESS] [t1]", "[TEST][ABORTED (not run: the program was stopped)] [t2]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::testing::InRuntime([&] {
      Seen seen;
      Stage stage(seen.Handler());
      for (const auto& [path, text] : c.files) stage.Write(path, text);
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-d", "60"});
      auto child = StartQuorlix(stage.dir, args);
      ASSERT_NE(child, nullptr);
      EXPECT_TRUE(Eventually([&] { return seen.Count("/first") > 0; })) << child->Output();
      child->Signal(c.sig);
      std::optional<qx::process::ExitStatus> status =
          child->Wait(qx::runtime::Now() + std::chrono::seconds(60));
      ASSERT_TRUE(status.has_value()) << child->Output();
      const std::string out = child->Output();
      EXPECT_EQ(status->signal, 0) << out;
      EXPECT_EQ(status->code, c.code) << out;
      EXPECT_EQ(seen.Count("/later"), 0) << out;
      for (const std::string& text : c.shows) {
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
      }
    });
  }
}

// A signal that comes before a run sends its load keeps the run from sending it, and the
// run, not the shell's shutdown path after its grace, ends the process (which the shell
// would mark "now terminated."): at the warmup's prompt, whose read of standard input must
// not hold the process, and while the request set is prepared (a variables file that is a
// FIFO holds the preparation until the test writes it, after the signal).
TEST(QuorlixProgram, ASignalBeforeARunSendsEndsItAtOnce) {
  struct Case {
    const char* name;
    std::string yml;
    std::string dsl;  // load.dsl, run with -run when set
  };
  const std::vector<Case> cases = {
      {"at the warmup prompt", "", "GET http://{srv}/fail\n\nGET http://{srv}/after\n"},
      // The warmup's request, cut short by the stop, asks nobody whether to go on.
      {"while a warmup request waits for its answer", "",
       "GET http://{srv}/hold\n\nGET http://{srv}/after\n"},
      {"while the request set is prepared",
       "variables:\n  - {type: file, name: v, path: vals.fifo}\n"
       "runner: {no_warm: true}\n"
       "requests:\n  - request: {method: GET, url: 'http://{srv}/after/$[[v]]'}\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::testing::InRuntime([&] {
      std::atomic<int> after{0};
      std::atomic<int> held{0};
      qx::runtime::Event release;
      qx::testing::TestServer server([&](qx::testing::Exchange& ex) {
        const std::string_view uri = ex.req.Header.RequestURI();
        if (uri.starts_with("/after")) after.fetch_add(1);
        if (uri == "/hold") {
          held.fetch_add(1);
          (void)release.Wait(qx::runtime::Now() + std::chrono::seconds(60));
          ex.close = true;
          return;
        }
        ex.Reply(uri == "/fail" ? 500 : 200, "ok");
      });
      TempDir dir;
      if (!c.yml.empty()) dir.Write("quorlix.yml", Fill(c.yml, server.Addr()));
      std::vector<std::string> args = {"-d", "60"};
      if (!c.dsl.empty()) {
        dir.Write("load.dsl", Fill(c.dsl, server.Addr()));
        args.insert(args.end(), {"-run", "load.dsl"});
      }
      const std::string fifo = dir.Path("vals.fifo");
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      // Standard input stays open and silent, as a terminal nobody types into.
      const std::string input = dir.Path("stdin.fifo");
      ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
      auto child = StartQuorlix(dir, args, "< stdin.fifo");
      ASSERT_NE(child, nullptr);
      int typing = -1;
      EXPECT_TRUE(Eventually([&] {
        typing = ::open(input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return typing >= 0;
      })) << child->Output();
      int writer = -1;
      if (c.dsl.empty()) {
        // The FIFO opens for writing once the program has opened it for reading.
        EXPECT_TRUE(Eventually([&] {
          writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return writer >= 0;
        })) << child->Output();
      } else if (c.dsl.find("/hold") != std::string::npos) {
        EXPECT_TRUE(Eventually([&] { return held.load() == 1; })) << child->Output();
      } else {
        EXPECT_TRUE(Eventually([&] {
          return child->Output().find("Press `Ctrl+C`") != std::string::npos;
        })) << child->Output();
      }
      child->Signal(SIGINT);
      if (writer >= 0) {
        // Once the signal has been taken (the shell says so), the preparation may go on.
        EXPECT_TRUE(
            Eventually([&] { return child->Output().find("got signal") != std::string::npos; }));
        EXPECT_EQ(::write(writer, "a\nb\n", 4), 4);
        ::close(writer);
      }
      std::optional<qx::process::ExitStatus> status =
          child->Wait(qx::runtime::Now() + std::chrono::seconds(60));
      release.Set();
      ::close(typing);
      ASSERT_TRUE(status.has_value()) << child->Output();
      const std::string out = child->Output();
      EXPECT_EQ(status->signal, 0) << out;
      EXPECT_EQ(status->code, 0) << out;
      EXPECT_EQ(after.load(), 0) << out;
      if (held.load() > 0) {
        EXPECT_EQ(out.find("are you sure to continue"), std::string::npos) << out;
      }
      EXPECT_EQ(out.find("Requests/sec"), std::string::npos) << out;
      EXPECT_EQ(out.find("now terminated."), std::string::npos) << out;
      server.Close();
    });
  }
}

// A program started without standard input answers the warmup's prompt itself (the input has
// ended) instead of reading a descriptor of its own that took the number 0, where the prompt
// waited for good.
TEST(QuorlixProgram, WithoutStandardInputTheWarmupPromptGoesOn) {
  qx::testing::InRuntime([&] {
    qx::testing::TestServer server([](qx::testing::Exchange& ex) {
      ex.Reply(ex.req.Header.RequestURI() == std::string_view("/fail") ? 500 : 200, "ok");
    });
    TempDir dir;
    dir.Write("load.dsl", Fill("GET http://{srv}/fail\n", server.Addr()));
    auto child = StartQuorlix(dir, {"-run", "load.dsl", "-l", "3"}, "<&-");
    ASSERT_NE(child, nullptr);
    std::optional<qx::process::ExitStatus> status =
        child->Wait(qx::runtime::Now() + std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << child->Output();
    const std::string out = child->Output();
    EXPECT_EQ(status->signal, 0) << out;
    EXPECT_EQ(status->code, 0) << out;
    EXPECT_NE(out.find("Press `Ctrl+C`"), std::string::npos) << out;
    EXPECT_NE(out.find("2 requests finished"), std::string::npos) << out;
    server.Close();
  });
}

// The duration holds whatever the workers wait for: the shared rate limiter (-r 1 with more
// workers than requests per second, where each worker would otherwise send once it gets its
// turn), or the starting of many workers (-c 70000 against a port where nothing listens,
// where the system may have no room for so many tasks: the run then says so and fails, never
// crashes).
TEST(QuorlixProgram, TheDurationHolds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int workers;
    bool may_refuse_workers;
  };
  for (const Case& c : {Case{"a low rate", {"-r", "1", "-c", "20", "-d", "2"}, 20, false},
                        Case{"many workers", {"-c", "70000", "-d", "2"}, 70000, true}}) {
    SCOPED_TRACE(c.name);
    qx::testing::InRuntime([&] {
      Seen seen;
      Stage stage(seen.Handler());
      const std::string url = c.may_refuse_workers ? "http://127.0.0.1:1/down" : "http://{srv}/r";
      stage.Write("load.dsl", "# runner: {no_warm: true}\nGET " + url + "\n");
      std::vector<std::string> args = {"-run", "load.dsl"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const auto start = qx::runtime::Now();
      auto child = StartQuorlix(stage.dir, args);
      ASSERT_NE(child, nullptr);
      std::optional<qx::process::ExitStatus> status =
          child->Wait(start + std::chrono::seconds(120));
      ASSERT_TRUE(status.has_value()) << child->Output();
      const std::string out = child->Output();
      // Two seconds of run, starting the program and its report (generous for a loaded
      // machine; a worker per second would take 20 s), and starting and ending each worker,
      // which under the sanitizer on a loaded machine takes up to a few tenths of a
      // millisecond: 70,000 of them take several seconds, and a run that outlasted its
      // duration by more than that allowance would still fail.
      const auto bound = std::chrono::seconds(12) + c.workers * std::chrono::microseconds(500);
      EXPECT_LT(qx::runtime::Now() - start, bound) << out;
      EXPECT_EQ(status->signal, 0) << out;
      if (c.may_refuse_workers && status->code == 1) {
        EXPECT_NE(out.find("cannot start worker"), std::string::npos) << out;
      } else {
        EXPECT_EQ(status->code, 0) << out;
        EXPECT_NE(out.find("Requests/sec"), std::string::npos) << out;
      }
      if (!c.may_refuse_workers) {
        // One at the start and about one a second after it.
        EXPECT_GE(seen.Count("/r"), 1);
        EXPECT_LE(seen.Count("/r"), 5) << out;
      }
    });
  }
}

// The end of the duration ends the run whatever its workers wait on: a server that went silent
// (no timeout set) or a long pause does not hold it back. A second later what is left is cut
// short: an exchange still waiting counts as a transport error (the server had not answered in
// the run's time, so the run does not pass), a pause just ends. With -timeout the exchange
// ends at its timeout instead, counted as before. A server that is only slow (its answers take
// longer than that second) is waited for: its answers count, none as an error, also in
// benchmark mode, which takes no latency samples.
TEST(QuorlixProgram, TheDurationEndsARunWhoseWorkersStillWait) {
  struct Case {
    const char* name;
    bool silent;       // the server answers three requests, then nothing
    int delay_ms;      // how long the server takes for each answer
    std::string item;  // the request item's further lines
    std::vector<std::string> args;
    std::string requests;  // the report's counts
    std::string errors;
    int code;
    std::string runner = "";  // further keys of the runner section
  };
  for (const Case& c : {Case{"a server gone silent", true, 0, "", {"-c", "5"}, "8", "5", 2},
                        Case{"a server gone silent, with a timeout",
                             true,
                             0,
                             "",
                             {"-c", "5", "-timeout", "4"},
                             "8",
                             "5",
                             2},
                        // Answers at 1.7 s and 3.4 s: the second is in flight at the end of
                        // the duration and still a second later.
                        Case{"a slow server", false, 1700, "", {"-c", "3"}, "6", "0", 0},
                        Case{"a slow server, benchmark only",
                             false,
                             1700,
                             "",
                             {"-c", "3"},
                             "6",
                             "0",
                             0,
                             ", benchmark_only: true"},
                        Case{"a long pause",
                             false,
                             0,
                             "# sleep: {sleep_in_milli_seconds: 100000}\n",
                             {"-c", "3"},
                             "3",
                             "0",
                             0}}) {
    SCOPED_TRACE(c.name);
    qx::testing::InRuntime([&] {
      std::atomic<int> asked{0};
      qx::runtime::Event release;
      Stage stage(
          AnswersThenSilent(c.silent, std::chrono::milliseconds(c.delay_ms), asked, release));
      stage.Write("load.dsl", "# runner: {no_warm: true, assert_error: true" + c.runner +
                                  "}\nGET http://{srv}/d\n" + c.item);
      const auto start = qx::runtime::Now();
      std::vector<std::string> args = {"-run", "load.dsl", "-d", "2", "-result-file", "r.json"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto child = StartQuorlix(stage.dir, args);
      ASSERT_NE(child, nullptr);
      std::optional<qx::process::ExitStatus> status = child->Wait(start + std::chrono::seconds(60));
      release.Set();
      ASSERT_TRUE(status.has_value()) << child->Output();
      const std::string out = child->Output();
      // Two seconds of run, one of grace, the program's start and its report (generous for a
      // loaded machine); the server and the pause hold out for far longer.
      EXPECT_LT(qx::runtime::Now() - start, std::chrono::seconds(15)) << out;
      EXPECT_EQ(status->signal, 0) << out;
      EXPECT_EQ(status->code, c.code) << out;
      EXPECT_NE(out.find("\n" + c.requests + " requests finished"), std::string::npos) << out;
      EXPECT_NE(out.find("Number of Errors:\t" + c.errors + "\n"), std::string::npos) << out;
      EXPECT_NE(out.find("result file written: r.json"), std::string::npos) << out;
    });
  }
}

// -r holds through the whole program: the two runs of -mixed (the DSL file, then the YAML
// requests) share one limiter, so together they stay within the rate: one burst of 40 and 40
// a second over their two seconds (about 120), where a limiter per run would allow 160.
TEST(QuorlixProgram, TheRunsOfMixedShareTheRateLimit) {
  qx::testing::InRuntime([&] {
    Seen seen;
    Stage stage(seen.Handler());
    stage.Write("quorlix.yml", kYAMLRequests);
    stage.Write("load.dsl", "# runner: {no_warm: true}\nGET http://{srv}/dsl\n");
    Outcome out = RunQuorlix(stage.dir.path(),
                             {"-run", "load.dsl", "-mixed", "-r", "40", "-c", "40", "-d", "1"});
    EXPECT_EQ(out.status.code, 0) << out.output;
    const int dsl = seen.Count("/dsl");
    const int yaml = seen.Count("/yaml");
    EXPECT_GE(dsl, 40) << out.output;  // the burst
    EXPECT_GE(yaml, 1) << out.output;
    EXPECT_LE(dsl + yaml, 140) << dsl << " + " << yaml << "\n" << out.output;
  });
}

// A relative -run path is looked for in the working directory, then beside the program.
TEST(QuorlixProgram, ADSLPathIsFoundInTheWorkingDirectoryThenBesideTheProgram) {
  qx::testing::InRuntime([&] {
    Seen seen;
    Stage stage(seen.Handler());
    const std::string exe = stage.dir.Path("bin/quorlix");
    stage.Write("bin/load.dsl", "# runner: {no_warm: true}\nGET http://{srv}/exe\n");
    const std::string cwd_file =
        stage.Write("work/load.dsl", "# runner: {no_warm: true}\nGET http://{srv}/cwd\n");
    // A link, not a copy, where it can be: the sanitised binary is large.
    std::error_code link_error;
    std::filesystem::create_hard_link(QX_QUORLIX_BINARY, exe, link_error);
    if (link_error) std::filesystem::copy_file(QX_QUORLIX_BINARY, exe);

    Outcome first = RunQuorlix(stage.dir.Path("work"), {"-run", "load.dsl", "-l", "1"}, {}, exe);
    EXPECT_EQ(first.status.code, 0) << first.output;
    EXPECT_EQ(seen.Count("/cwd"), 1) << first.output;
    EXPECT_EQ(seen.Count("/exe"), 0);

    std::filesystem::remove(cwd_file);
    Outcome second = RunQuorlix(stage.dir.Path("work"), {"-run", "load.dsl", "-l", "1"}, {}, exe);
    EXPECT_EQ(second.status.code, 0) << second.output;
    EXPECT_EQ(seen.Count("/exe"), 1) << second.output;
  });
}

// The first start makes the keystore while the run goes on; a run over before the key is
// derived (here one with nothing to run) still leaves the store file, so that later starts
// find it and do not make it again. Several fresh directories, as the race is one of timing.
TEST(QuorlixProgram, AShortFirstRunLeavesTheKeystore) {
  qx::testing::InRuntime([&] {
    for (int i = 0; i < 3; ++i) {
      TempDir dir;
      Outcome out = RunQuorlix(dir.path(), {});
      EXPECT_EQ(out.status.code, 0) << out.output;
      int stores = 0;
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (e.path().filename() == "ks" && e.path().parent_path().filename() == ".keystore") {
          ++stores;
        }
      }
      EXPECT_EQ(stores, 1) << "run " << i << ": " << out.output;
    }
  });
}

// Every start stores the keystore's entry "nothing" and saves the store, so a second start in
// the same directory leaves a store sealed under a fresh salt and nonce (the 101 Base64
// characters after "v1").
TEST(QuorlixProgram, EveryStartSealsTheKeystoreAgain) {
  qx::testing::InRuntime([&] {
    TempDir dir;
    auto store = [&] {
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (e.path().filename() == "ks" && e.path().parent_path().filename() == ".keystore") {
          std::ifstream in(e.path(), std::ios::binary);
          return std::string(std::istreambuf_iterator<char>(in), {});
        }
      }
      return std::string();
    };
    Outcome first = RunQuorlix(dir.path(), {});
    ASSERT_EQ(first.status.code, 0) << first.output;
    const std::string before = store();
    Outcome second = RunQuorlix(dir.path(), {});
    ASSERT_EQ(second.status.code, 0) << second.output;
    const std::string after = store();
    ASSERT_GT(before.size(), 102u);
    ASSERT_GT(after.size(), 102u);
    EXPECT_EQ(after.substr(0, 2), "v1");
    EXPECT_NE(after.substr(2, 100), before.substr(2, 100));
  });
}

// A run of more connections than the soft open-files limit allows raises the limit itself:
// 100 workers against a server slow enough that all of them hold a connection at once, under
// a soft limit of 64 (the hard limit left as it is), end with no transport error.
TEST(QuorlixProgram, ARunRaisesItsOwnOpenFilesLimit) {
  qx::testing::InRuntime([&] {
    Stage stage([](qx::testing::Exchange& ex) {
      qx::runtime::Sleep(std::chrono::milliseconds(200));
      ex.Reply(200, "ok");
    });
    stage.Write("quorlix.yml",
                "runner: {no_warm: true, assert_error: true}\n"
                "requests:\n"
                "  - request: {method: GET, url: 'http://{srv}/slow'}\n");
    Outcome out = RunQuorlix(
        stage.dir.path(),
        {"-c", "ulimit -Sn 64 && exec \"$0\" \"$@\"", QX_QUORLIX_BINARY, "-l", "100", "-c", "100"},
        {}, "/bin/sh");
    EXPECT_EQ(out.status.code, 0) << out.output;
    EXPECT_EQ(stage.server.Requests(), 100) << out.output;
    EXPECT_GT(stage.server.Connections(), 64) << out.output;
  });
}

// A TLS server that accepts and never answers the handshake: a run with only -read-timeout
// ends at that timeout with the failure counted as a transport error (code 2 under
// assert_error), rather than hanging.
TEST(QuorlixProgram, ASilentTLSServerEndsAtTheReadTimeout) {
  qx::testing::InRuntime([&] {
    qx::testing::SilentServer silent(std::chrono::seconds(30));
    TempDir dir;
    dir.Write("load.dsl",
              Fill("# runner: {no_warm: true, assert_error: true}\nGET https://{srv}/x\n",
                   silent.Addr()));
    const auto start = qx::runtime::Now();
    Outcome out = RunQuorlix(dir.path(), {"-run", "load.dsl", "-l", "1", "-read-timeout", "1"});
    EXPECT_EQ(out.status.code, 2) << out.output;
    EXPECT_NE(out.output.find("Number of Errors:\t1\n"), std::string::npos) << out.output;
    // One second of timeout and the program's start (generous for a loaded machine); the
    // silent server gives up only after 30 s.
    EXPECT_LT(qx::runtime::Now() - start, std::chrono::seconds(15)) << out.output;
    EXPECT_EQ(silent.Connections(), 1);
  });
}

// The request timeout is the time limit of the whole exchange, and a read that timed out is
// not repeated: against a server that answers after 2.5 s, one GET is sent and counted.
TEST(QuorlixProgram, ATimedOutRequestIsSentOnce) {
  for (const char* option : {"-timeout", "-read-timeout"}) {
    SCOPED_TRACE(option);
    qx::testing::InRuntime([&] {
      std::atomic<int> sent{0};
      Stage stage([&](qx::testing::Exchange& ex) {
        sent.fetch_add(1);
        qx::runtime::Sleep(std::chrono::milliseconds(2500));
        ex.Reply(200, "late");
      });
      stage.Write("quorlix.yml",
                  "runner: {no_warm: true}\n"
                  "requests:\n"
                  "  - request: {method: GET, url: 'http://{srv}/slow'}\n");
      Outcome out = RunQuorlix(stage.dir.path(), {"-l", "1", option, "1"});
      EXPECT_EQ(sent.load(), 1) << out.output;
      EXPECT_NE(out.output.find("1 requests finished"), std::string::npos) << out.output;
      EXPECT_NE(out.output.find("Status 0:"), std::string::npos) << out.output;
    });
  }
}

// Every request the server receives is one the report counts: a GET that fails against a
// server that answers garbage, goes away or resets is sent once, not repeated up to the
// client's attempt limit behind the count (five GETs for each one counted, and -r or -l no
// longer held); each of these failures comes on a connection dialed for its request, which
// is never tried again. A connection that the server closed after a complete answer is still
// replaced without an error: the request then goes out once, on a new connection (the worker
// pauses between requests, so that the close has come by then).
TEST(QuorlixProgram, EveryRequestSentIsCounted) {
  struct Failure {
    const char* name;
    std::function<void(qx::testing::Exchange&)> answer;
    int errors;
    const char* method = "GET";
  };
  std::vector<Failure> failures = {
      {"garbage",
       [](qx::testing::Exchange& ex) {
         ex.Raw("garbage\r\n\r\n");
         ex.close = true;
       },
       3},
      {"gone", [](qx::testing::Exchange& ex) { ex.close = true; }, 3},
      {"reset", [](qx::testing::Exchange& ex) { ex.reset = true; }, 3},
      {"short body",
       [](qx::testing::Exchange& ex) {
         ex.Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
         ex.close = true;
       },
       3},
      {"closed after its answer",
       [](qx::testing::Exchange& ex) {
         ex.Reply(200, "ok");
         ex.close = true;
       },
       0},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    qx::testing::InRuntime([&] {
      std::atomic<int> received{0};
      qx::testing::TestServer server([&](qx::testing::Exchange& ex) {
        received.fetch_add(1);
        f.answer(ex);
      });
      TempDir dir;
      dir.Write("quorlix.yml", Fill(std::string("runner: {no_warm: true, assert_error: true}\n"
                                                "requests:\n"
                                                "  - request: {method: ") +
                                        f.method +
                                        ", url: 'http://{srv}/x'}\n"
                                        "    sleep: {sleep_in_milli_seconds: 50}\n",
                                    server.Addr()));
      Outcome out = RunQuorlix(dir.path(), {"-l", "3"});
      EXPECT_EQ(received.load(), 3) << out.output;
      EXPECT_EQ(out.status.code, f.errors > 0 ? 2 : 0) << out.output;
      EXPECT_NE(out.output.find("\n3 requests finished"), std::string::npos) << out.output;
      EXPECT_NE(out.output.find("Number of Errors:\t" + std::to_string(f.errors) + "\n"),
                std::string::npos)
          << out.output;
      server.Close();
    });
  }
}

// The report of a run (-l 3, a worker pausing 50 ms between requests) against a server whose
// first request on each connection is answered, and whose later ones get `second`.
struct ReusedRun {
  int received;  // requests the server read
  Outcome out;
};
ReusedRun RunAgainstReused(const std::function<void(qx::testing::Exchange&)>& second,
                           const char* method, const std::vector<std::string>& args = {}) {
  ReusedRun run;
  qx::testing::InRuntime([&] {
    std::atomic<int> received{0};
    qx::testing::TestServer server([&](qx::testing::Exchange& ex) {
      received.fetch_add(1);
      if (ex.index_on_conn == 0) return ex.Reply(200, "ok");
      second(ex);
    });
    TempDir dir;
    dir.Write("quorlix.yml", Fill(std::string("runner: {no_warm: true, assert_error: true}\n"
                                              "requests:\n"
                                              "  - request: {method: ") +
                                      method +
                                      ", url: 'http://{srv}/x'}\n"
                                      "    sleep: {sleep_in_milli_seconds: 50}\n",
                                  server.Addr()));
    std::vector<std::string> all = {"-l", "3"};
    all.insert(all.end(), args.begin(), args.end());
    run.out = RunQuorlix(dir.path(), all);
    server.Close();
    run.received = received.load();
  });
  return run;
}

// The keep-alive close race: a server may close a kept-alive connection just as the next
// request goes out on it, before it reads it. A GET or PUT that meets the end or a reset of
// a reused connection before any byte of its answer is sent once more on a new connection and
// counted once, as answered (the server here reads it before it closes, so it sees the
// request twice; a server in the race sees it once). A POST is not sent again, nor a request
// whose answer had begun, nor one that timed out: each of those is one error.
TEST(QuorlixProgram, TheKeepAliveCloseRaceIsSentOnceMoreOnANewConnection) {
  struct Case {
    const char* name;
    const char* method;
    std::function<void(qx::testing::Exchange&)> second;
    int received;
    int errors;
    std::vector<std::string> args = {};
  };
  const auto dropped = [](qx::testing::Exchange& ex) { ex.close = true; };
  const std::vector<Case> cases = {
      // Requests 2 and 3 each meet the close and go out again on a connection of their own.
      {"GET dropped", "GET", dropped, 5, 0},
      {"GET reset", "GET", [](qx::testing::Exchange& ex) { ex.reset = true; }, 5, 0},
      {"PUT dropped", "PUT", dropped, 5, 0},
      {"POST dropped", "POST", dropped, 3, 1},
      {"GET answer begun", "GET",
       [](qx::testing::Exchange& ex) {
         ex.Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
         ex.close = true;
       },
       3, 1},
      {"GET timed out",
       "GET",
       [](qx::testing::Exchange& ex) {
         qx::runtime::Sleep(std::chrono::milliseconds(2500));
         ex.close = true;
       },
       3,
       1,
       {"-timeout", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReusedRun run = RunAgainstReused(c.second, c.method, c.args);
    const Outcome& out = run.out;
    EXPECT_EQ(run.received, c.received) << out.output;
    EXPECT_EQ(out.status.code, c.errors > 0 ? 2 : 0) << out.output;
    EXPECT_NE(out.output.find("\n3 requests finished"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Number of Errors:\t" + std::to_string(c.errors) + "\n"),
              std::string::npos)
        << out.output;
  }
}

// The header lines "X-Big-0: hhh…" to "X-Big-<n-1>", each value `bytes` long.
std::string BigHeaderLines(int n, size_t bytes) {
  std::string h;
  for (int i = 0; i < n; ++i) {
    h += "X-Big-" + std::to_string(i) + ": " + std::string(bytes, 'h') + "\r\n";
  }
  return h;
}

// The request count of a report ("N requests finished"), or -1.
int FinishedRequests(const std::string& output) {
  const size_t at = output.find(" requests finished");
  if (at == std::string::npos) return -1;
  const size_t start = output.rfind('\n', at);
  return std::atoi(output.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// Header blocks of many KiB are ordinary: a server sending one 5,000-byte header, or a block of
// 60,000 bytes, is answered without an error, every header read (it used to be "small read
// buffer" for every request past 4 KiB); a block past the 1 MiB bound is still that error,
// whose reason the lines of log_status_codes: [0] show.
TEST(QuorlixProgram, LargeHeaderBlocksAreReadUpToTheirBound) {
  qx::testing::InRuntime([] {
    Stage stage([](qx::testing::Exchange& ex) {
      const std::string_view uri = ex.req.Header.RequestURI();
      std::string lines;
      if (uri == "/one") lines = BigHeaderLines(1, 5000);
      if (uri == "/block") lines = BigHeaderLines(30, 2000);
      if (uri == "/past") lines = BigHeaderLines(1, size_t{1} << 20);
      ex.Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + lines + "X-Last: end\r\n\r\nok");
      if (uri == "/past") ex.close = true;
    });
    stage.Write("quorlix.yml",
                "runner: {no_warm: true, assert_error: true, assert_invalid: true}\n"
                "requests:\n"
                "  - request: {method: GET, url: 'http://{srv}/one'}\n"
                "    assert: {equals: {_ctx.response.header.X-Last: end}}\n"
                "  - request: {method: GET, url: 'http://{srv}/block'}\n"
                "    assert: {equals: {_ctx.response.header.X-Last: end}}\n");
    Outcome out = RunQuorlix(stage.dir.path(), {"-l", "40", "-c", "2"});
    EXPECT_EQ(out.status.code, 0) << out.output.substr(0, 2000);
    EXPECT_NE(out.output.find("Status 200:\t\t40\n"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Number of Errors:\t0\n"), std::string::npos) << out.output;
    EXPECT_EQ(stage.server.Requests(), 40);

    stage.Write("past.yml",
                "runner: {no_warm: true, assert_error: true, log_status_codes: [0]}\n"
                "requests:\n"
                "  - request: {method: GET, url: 'http://{srv}/past'}\n");
    out = RunQuorlix(stage.dir.path(), {"-config", "past.yml", "-l", "1"});
    EXPECT_EQ(out.status.code, 2) << out.output.substr(0, 2000);
    EXPECT_NE(out.output.find("Number of Errors:\t1\n"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("small read buffer"), std::string::npos) << out.output;
  });
}

// nginx with response headers of 2,000 bytes each: three (6 KiB) and thirty (60 KiB), read
// through the program with no error, every request in nginx's access log.
TEST(QuorlixProgram, NginxAnswersWithLargeHeaderBlocksAreRead) {
  if (!qx::testing::Nginx::Installed()) GTEST_SKIP() << qx::testing::Nginx::kMissing;
  const std::string value(2000, 'v');
  std::string three, thirty;
  for (int i = 0; i < 30; ++i) {
    const std::string line = "add_header X-Big-" + std::to_string(i) + " " + value + ";\n";
    if (i < 3) three += line;
    thirty += line;
  }
  qx::testing::Nginx nginx({.server = "location /three { " + three + " return 200 'ok'; }\n" +
                                      "location /thirty { " + thirty + " return 200 'ok'; }\n"});
  TempDir dir;
  dir.Write("quorlix.yml", Fill("runner: {no_warm: true, assert_error: true}\n"
                                "requests:\n"
                                "  - request: {method: GET, url: 'http://{srv}/three'}\n"
                                "  - request: {method: GET, url: 'http://{srv}/thirty'}\n",
                                nginx.Addr()));
  Outcome out;
  qx::testing::InRuntime([&] { out = RunQuorlix(dir.path(), {"-l", "200", "-c", "4"}); });
  EXPECT_EQ(out.status.code, 0) << out.output;
  EXPECT_NE(out.output.find("Status 200:\t\t200\n"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("Number of Errors:\t0\n"), std::string::npos) << out.output;
  EXPECT_EQ(nginx.AccessLogLines(), 200);
}

// The keep-alive close race against nginx: with a keep-alive timeout of 1 s and workers that
// pause 1,000 ms between requests, nginx closes idle connections just as requests go out on
// them. Over several runs no request fails, and the run counts exactly the requests nginx
// logged (it had counted errors, and more requests than nginx saw).
TEST(QuorlixProgram, TheKeepAliveCloseRaceOfNginxCountsWhatNginxLogged) {
  if (!qx::testing::Nginx::Installed()) GTEST_SKIP() << qx::testing::Nginx::kMissing;
  qx::testing::Nginx nginx(
      {.server = "location / { return 200 'ok'; }\n", .http = "keepalive_timeout 1s;\n"});
  TempDir dir;
  dir.Write("quorlix.yml", Fill("runner: {no_warm: true, assert_error: true}\n"
                                "requests:\n"
                                "  - request: {method: GET, url: 'http://{srv}/paused'}\n"
                                "    sleep: {sleep_in_milli_seconds: 1000}\n",
                                nginx.Addr()));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    const int logged_before = nginx.AccessLogLines();
    Outcome out;
    qx::testing::InRuntime([&] { out = RunQuorlix(dir.path(), {"-c", "8", "-d", "8"}); });
    EXPECT_EQ(out.status.code, 0) << out.output;
    EXPECT_NE(out.output.find("Number of Errors:\t0\n"), std::string::npos) << out.output;
    const int finished = FinishedRequests(out.output);
    EXPECT_GT(finished, 8) << out.output;
    EXPECT_EQ(finished, nginx.AccessLogLines() - logged_before) << out.output;
  }
}

// An answer that comes on a kept-alive connection while it is idle belongs to no request: the
// next request does not take it for its own. The server here follows each answer with a 500
// that nobody asked for, 50 ms later; the worker pauses 200 ms between requests, so each
// such answer waits on the idle connection, where it used to be counted as the next
// request's status (and that request's own answer as the one after it).
TEST(QuorlixProgram, AnAnswerNobodyAskedForIsNotCounted) {
  qx::testing::InRuntime([] {
    Stage stage([](qx::testing::Exchange& ex) {
      ex.Reply(200, "ok");
      ex.Flush();
      qx::runtime::Sleep(std::chrono::milliseconds(50));
      ex.Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nbad");
    });
    stage.Write("quorlix.yml",
                "runner: {no_warm: true, assert_error: true}\n"
                "requests:\n"
                "  - request: {method: GET, url: 'http://{srv}/x'}\n"
                "    sleep: {sleep_in_milli_seconds: 200}\n");
    Outcome out = RunQuorlix(stage.dir.path(), {"-l", "4"});
    EXPECT_EQ(out.status.code, 0) << out.output;
    EXPECT_EQ(stage.server.Requests(), 4) << out.output;
    EXPECT_NE(out.output.find("Status 200:\t\t4\n"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("Status 500:"), std::string::npos) << out.output;
  });
}

// A timeout or a pause too long for the clock to reach is as good as endless, not as good as
// spent: every long timeout lets a GET to a server that answers at once succeed (a deadline
// past the end of the clock's range had ended each at once, or the time limit had wrapped),
// and a pause of a few hundred years holds the worker until the end of the duration (it was
// no pause at all: thousands of requests in the second).
TEST(QuorlixProgram, AnEndlessTimeoutOrPauseIsEndless) {
  const char* const kMax = "9223372036854775807";
  const std::vector<std::vector<std::string>> timeouts = {
      {"-timeout", "9223372036"},      {"-timeout", kMax},
      {"-read-timeout", kMax},         {"-write-timeout", "9223372036"},
      {"-dial-timeout", "9223372036"}, {"-dial-timeout", kMax},
  };
  qx::testing::InRuntime([&] {
    Seen seen;
    Stage stage(seen.Handler());
    stage.Write("quorlix.yml", kYAMLRequests);
    for (const std::vector<std::string>& t : timeouts) {
      SCOPED_TRACE(t[0] + " " + t[1]);
      const int before = seen.Count("/yaml");
      Outcome out = RunQuorlix(stage.dir.path(), {"-l", "2", t[0], t[1]});
      EXPECT_EQ(out.status.code, 0) << out.output;
      EXPECT_NE(out.output.find("Status 200:\t\t2\n"), std::string::npos) << out.output;
      EXPECT_EQ(seen.Count("/yaml") - before, 2);
    }
    stage.Write("pause.yml",
                "runner: {no_warm: true}\n"
                "requests:\n"
                "  - request: {method: GET, url: 'http://{srv}/pause'}\n"
                "    sleep: {sleep_in_milli_seconds: 9223372036854775807}\n");
    Outcome out = RunQuorlix(stage.dir.path(), {"-config", "pause.yml", "-d", "1"});
    EXPECT_EQ(out.status.code, 0) << out.output;
    EXPECT_EQ(seen.Count("/pause"), 1) << out.output;
  });
}

// An HTTP/1.1 server over TLS on 127.0.0.1 with a self-signed certificate (runs against it
// skip verification), serving TestServer's handlers; it counts connections and requests. Its
// connections end with the client's, or after 10 s. Make it on a task.
class TLSTestServer {
 public:
  explicit TLSTestServer(qx::testing::TestServer::Handler handler) : handler_(std::move(handler)) {
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=localhost -keyout " +
        dir_.Path("key.pem") + " -out " + dir_.Path("cert.pem") + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    qx::net::TLSConfig sc;
    sc.cert_pem = dir_.Read("cert.pem");
    sc.key_pem = dir_.Read("key.pem");
    qx::Result<std::shared_ptr<qx::net::TLSContext>> ctx = qx::net::TLSContext::NewServer(sc);
    EXPECT_TRUE(ctx.has_value()) << ctx.error().Message();
    if (ctx.has_value()) ctx_ = *ctx;
    ln_ = qx::testing::ListenLoopback("tls test server");
    addr_ = ln_->LocalAddr().ToString();
    wg_.Add(1);
    qx::runtime::Spawn([this] {
      for (;;) {
        qx::Result<std::unique_ptr<qx::net::TCPConn>> c = ln_->Accept();
        if (!c) break;
        conns_.fetch_add(1);
        wg_.Add(1);
        // Handed to the task by hand: its function is copied.
        qx::net::TCPConn* raw = c->release();
        qx::runtime::Spawn([this, raw] {
          Serve(std::unique_ptr<qx::net::Conn>(raw));
          wg_.Done();
        });
      }
      wg_.Done();
    });
  }
  ~TLSTestServer() {
    qx::IgnoreError(ln_->Close());  // stopping: nothing to undo
    wg_.Wait();
  }
  const std::string& Addr() const { return addr_; }
  int Connections() const { return conns_.load(); }
  int Requests() const { return requests_.load(); }
  // Connections whose handshake resumed an earlier session.
  int Resumed() const { return resumed_.load(); }

 private:
  void Serve(std::unique_ptr<qx::net::Conn> raw) {
    if (!ctx_) return;
    qx::Result<std::unique_ptr<qx::net::TLSConn>> made = qx::net::TLSServer(std::move(raw), ctx_);
    if (!made) return;
    qx::net::TLSConn& c = **made;
    qx::IgnoreError(c.SetDeadline(qx::runtime::Now() + std::chrono::seconds(10)));
    if (c.Handshake()) return;
    if (c.Resumed()) resumed_.fetch_add(1);
    qx::bufio::Reader r(&c);
    qx::bufio::Writer w(&c);
    qx::http::Request req;
    for (int i = 0;; ++i) {
      if (req.Read(r)) break;
      requests_.fetch_add(1);
      qx::testing::Exchange ex{req, w, i};
      handler_(ex);
      qx::IgnoreError(w.Flush());  // a failed write shows in the client under test
      if (ex.close) break;
    }
    qx::IgnoreError(c.Close());  // done with either way
  }

  qx::testing::TestServer::Handler handler_;
  TempDir dir_;
  std::shared_ptr<qx::net::TLSContext> ctx_;
  std::unique_ptr<qx::net::Listener> ln_;
  std::string addr_;
  std::atomic<int> conns_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> resumed_{0};
  qx::runtime::WaitGroup wg_;
};

// A server that closes after every answer costs the run a handshake per request: after the
// first, each resumes the session the last one left, as a browser's would, so that the run
// measures the server's answers rather than the key exchanges of fresh sessions.
TEST(QuorlixProgram, TLSHandshakesAfterTheFirstResumeTheSession) {
  qx::testing::InRuntime([&] {
    TLSTestServer server([](qx::testing::Exchange& ex) {
      ex.Reply(200, "ok");
      ex.close = true;
    });
    TempDir dir;
    dir.Write("quorlix.yml",
              Fill("runner: {no_warm: true, assert_error: true, skip_insecure_verify: true}\n"
                   "requests:\n"
                   "  - request: {method: GET, url: 'https://{srv}/x'}\n",
                   server.Addr()));
    Outcome out = RunQuorlix(dir.path(), {"-l", "5", "-c", "1"});
    EXPECT_EQ(out.status.code, 0) << out.output;
    EXPECT_EQ(server.Requests(), 5) << out.output;
    EXPECT_EQ(server.Connections(), 5) << out.output;
    EXPECT_EQ(server.Resumed(), 4) << out.output;
  });
}

// Over TLS as over plain TCP, what came on a kept-alive connection while it lay idle makes it
// unfit: an answer nobody asked for is not taken for the next request's, and a connection the
// server closed is replaced before the request goes out. The session tickets that a TLS 1.3
// server sends after the handshake are no such thing: the connection is kept. The worker
// pauses 200 ms between requests; the server's late bytes come 50 ms after its answer.
TEST(QuorlixProgram, WhatCameOnAnIdleTLSConnectionIsNotTakenForAnAnswer) {
  struct Case {
    const char* name;
    std::function<void(qx::testing::Exchange&)> answer;
    int connections;
  };
  auto late = [](qx::testing::Exchange& ex) {
    ex.Reply(200, "ok");
    ex.Flush();
    qx::runtime::Sleep(std::chrono::milliseconds(50));
  };
  const std::vector<Case> cases = {
      {"an answer nobody asked for",
       [&](qx::testing::Exchange& ex) {
         late(ex);
         ex.Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nbad");
       },
       4},
      {"closed while idle",
       [&](qx::testing::Exchange& ex) {
         late(ex);
         ex.close = true;
       },
       4},
      {"kept alive", [](qx::testing::Exchange& ex) { ex.Reply(200, "ok"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::testing::InRuntime([&] {
      TLSTestServer server(c.answer);
      TempDir dir;
      dir.Write("quorlix.yml",
                Fill("runner: {no_warm: true, assert_error: true, skip_insecure_verify: true}\n"
                     "requests:\n"
                     "  - request: {method: GET, url: 'https://{srv}/x'}\n"
                     "    sleep: {sleep_in_milli_seconds: 200}\n",
                     server.Addr()));
      Outcome out = RunQuorlix(dir.path(), {"-l", "4", "-c", "1"});
      EXPECT_EQ(out.status.code, 0) << out.output;
      EXPECT_EQ(server.Requests(), 4) << out.output;
      EXPECT_EQ(server.Connections(), c.connections) << out.output;
      EXPECT_NE(out.output.find("Status 200:\t\t4\n"), std::string::npos) << out.output;
      EXPECT_EQ(out.output.find("Status 500:"), std::string::npos) << out.output;
    });
  }
}

// A listening socket of the kernel's own on 127.0.0.1 at a port it picks, with `flags` added
// to its type and the queue length given; `bound` and `addr` tell where it listens.
int PlainListener(int backlog, int flags, sockaddr_in& bound, std::string& addr) {
  bound = {};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof bound;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&bound), len), 0);
  EXPECT_EQ(::listen(fd, backlog), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  addr = "127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
  return fd;
}

// A listener on 127.0.0.1 that never accepts, its queue held full by a connection of its
// own, so that a further dial waits for its handshake until the dialer gives up.
class FullBacklog {
 public:
  FullBacklog() {
    sockaddr_in a{};
    fd_ = PlainListener(0, 0, a, addr_);
    // A queue of length 0 holds one finished handshake.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~FullBacklog() {
    ::close(filler_);
    ::close(fd_);
  }
  const std::string& Addr() const { return addr_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  std::string addr_;
};

// The request timeout bounds the whole exchange, its dial included: against a listener that
// never completes a handshake, -timeout 1 ends the request after about a second, although
// the dial timeout (3 s unless set) is longer.
TEST(QuorlixProgram, TheRequestTimeoutBoundsTheDial) {
  qx::testing::InRuntime([&] {
    FullBacklog full;
    TempDir dir;
    dir.Write("load.dsl",
              "# runner: {no_warm: true, assert_error: true}\nGET http://" + full.Addr() + "/x\n");
    Outcome out = RunQuorlix(
        dir.path(), {"-run", "load.dsl", "-l", "1", "-timeout", "1", "-result-file", "r.json"});
    EXPECT_EQ(out.status.code, 2) << out.output;
    EXPECT_NE(out.output.find("Number of Errors:\t1\n"), std::string::npos) << out.output;
    // The one request's time: the only "max" of the file, in milliseconds.
    const std::string result = dir.Read("r.json");
    const size_t at = result.find("\"max\": ");
    ASSERT_NE(at, std::string::npos) << result;
    const double ms = std::strtod(result.c_str() + at + 7, nullptr);
    EXPECT_GE(ms, 900) << result;
    EXPECT_LT(ms, 2000) << result;
  });
}

// A gzip member whose data inflates to `mib` MiB of zero bytes, made from one compressed MiB:
// after a full flush a deflate block refers to nothing before it, so it can be repeated.
std::string GzipOfZeros(int mib) {
  const std::string zeros(size_t{1} << 20, '\0');
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string block(deflateBound(&z, zeros.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  block.erase(z.total_out);  // what deflate wrote: erasing cannot grow the block
  deflateEnd(&z);
  const uLong crc_of_one = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  uLong crc = crc32(0, nullptr, 0);
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  for (int i = 0; i < mib; ++i) {
    out += block;
    crc = crc32_combine(crc, crc_of_one, static_cast<z_off_t>(zeros.size()));
  }
  out.append("\x03\x00", 2);  // an empty last block
  for (const uint32_t v :
       {static_cast<uint32_t>(crc), static_cast<uint32_t>(uint64_t(mib) << 20)}) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
  }
  return out;
}

// The peak resident memory of a live process in KiB; 0 once it has ended.
long PeakResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Waits (up to 60 s) for `child` to end, reading its peak resident memory while it runs: its
// status (none when it did not end in time) and the peak in KiB.
std::pair<std::optional<qx::process::ExitStatus>, long> WaitWatchingPeak(
    qx::process::Child& child) {
  long peak = 0;
  const auto give_up = qx::runtime::Now() + std::chrono::seconds(60);
  while (!child.Exited() && qx::runtime::Now() < give_up) {
    peak = std::max(peak, PeakResidentKiB(child.pid()));
    qx::runtime::Sleep(std::chrono::milliseconds(20));
  }
  return {child.Wait(give_up), peak};
}

// A small compressed answer that decodes to 4 GiB: checking it decodes no more than the
// bound, so the program's peak memory stays far below what the body would take, and each
// such response fails its assertion with a text that says why.
TEST(QuorlixProgram, AGzipBombStaysWithinTheDecodingBound) {
  qx::testing::InRuntime([&] {
    const std::string bomb = GzipOfZeros(4096);
    ASSERT_LT(bomb.size(), size_t{8} << 20);
    Stage stage(
        [&](qx::testing::Exchange& ex) { ex.Reply(200, bomb, "Content-Encoding: gzip\r\n"); });
    stage.Write("load.dsl",
                "# runner: {no_warm: true, assert_invalid: true}\n"
                "GET http://{srv}/bomb\n# 200\n");
    auto child = StartQuorlix(stage.dir, {"-run", "load.dsl", "-c", "2", "-d", "2"});
    ASSERT_NE(child, nullptr);
    const auto [status, peak] = WaitWatchingPeak(*child);
    ASSERT_TRUE(status.has_value()) << child->Output();
    const std::string out = child->Output();
    EXPECT_EQ(status->signal, 0) << out;
    EXPECT_EQ(status->code, 1) << out;
    EXPECT_GT(stage.server.Requests(), 0);
    EXPECT_NE(out.find("GET http://" + stage.server.Addr() +
                       "/bomb, the response body decodes to more than 33554432 bytes: it is not "
                       "checked"),
              std::string::npos)
        << out;
    // Two workers each decoding to the 32 MiB bound, and the sanitizers' own keep of freed
    // memory (about 500 MiB in all), stay well below 1.5 GiB; decoding the whole body would
    // take four.
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 3L << 19) << "peak resident KiB";
  });
}

// The latency samples take memory as they are kept, not for the room the runner asks for:
// room for 250 million (2 GB) costs a run of a few thousand requests next to nothing.
TEST(QuorlixProgram, RoomForManySamplesTakesMemoryOnlyAsTheyCome) {
  qx::testing::InRuntime([&] {
    Seen seen;
    Stage stage(seen.Handler());
    stage.Write("quorlix.yml",
                "runner: {no_warm: true, metric_sample_size: 250000000}\n"
                "requests:\n"
                "  - request: {method: GET, url: 'http://{srv}/s'}\n");
    auto child = StartQuorlix(stage.dir, {"-r", "1000", "-d", "2"});
    ASSERT_NE(child, nullptr);
    const auto [status, peak] = WaitWatchingPeak(*child);
    ASSERT_TRUE(status.has_value()) << child->Output();
    EXPECT_EQ(status->code, 0) << child->Output();
    EXPECT_NE(child->Output().find(" samples of "), std::string::npos) << child->Output();
    EXPECT_GT(seen.Count("/s"), 0);
    // With the sanitizers the program itself takes some hundreds of MiB.
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1L << 20) << "peak resident KiB";
  });
}

// The runner's disable_header_names_normalizing sends the header names of every request as
// written; without it they go out normalised.
// Keys of plain data that hold a "." reach the run whole: a header name, a registered name
// and a runtime-variable path, each written in the DSL.
TEST(QuorlixProgram, DSLDataKeysHoldingADotReachTheRun) {
  qx::testing::InRuntime([&] {
    std::mutex mu;
    std::vector<std::string> seen;  // "URI dot-header" of each request
    Stage stage([&](qx::testing::Exchange& ex) {
      {
        std::lock_guard<std::mutex> lock(mu);
        std::string dot;
        ex.req.Header.VisitAll([&](std::string_view k, std::string_view v) {
          if (strcasecmp(std::string(k).c_str(), "x.dot") == 0) dot = std::string(v);
        });
        seen.push_back(std::string(ex.req.Header.RequestURI()) + " " + dot);
      }
      ex.Reply(200, "{\"id\": 7}");
    });
    stage.Write("load.dsl",
                "# runner: {no_warm: true},\n"
                "# variables: [{name: 'seq', type: 'sequence'}]\n"
                "GET http://{srv}/first\n"
                "# request: {headers: [{'X.Dot': 'v'}]},\n"
                "# register: [{'u.id': '_ctx.response.body_json.id'}]\n"
                "\n"
                "GET http://{srv}/second/$[[u.id]]/$[[a.b]]\n"
                "# request: {runtime_variables: {'a.b': 'seq'}}\n");
    Outcome out = RunQuorlix(stage.dir.path(), {"-run", "load.dsl", "-l", "2"});
    EXPECT_EQ(out.status.code, 0) << out.output;
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"/first v", "/second/7/1 "})) << out.output;
  });
}

TEST(QuorlixProgram, TheRunnersSwitchSendsHeaderNamesAsWritten) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "switch on" : "switch off");
    qx::testing::InRuntime([&] {
      std::mutex mu;
      std::vector<std::string> names;
      Stage stage(
          [&](qx::testing::Exchange& ex) {
            {
              std::lock_guard<std::mutex> lock(mu);
              ex.req.Header.VisitAll([&](std::string_view k, std::string_view) {
                const std::string name(k);
                if (strcasecmp(name.c_str(), "x-mixed") == 0 ||
                    strcasecmp(name.c_str(), "x-lower") == 0) {
                  names.push_back(name);
                }
              });
            }
            ex.Reply(200, "ok");
          },
          qx::testing::TestServer::HeaderNames::kAsWritten);
      stage.Write("quorlix.yml",
                  std::string("runner: {no_warm: true, disable_header_names_normalizing: ") +
                      (keep ? "true" : "false") +
                      "}\n"
                      "requests:\n"
                      "  - request: {method: GET, url: 'http://{srv}/h', "
                      "headers: [{X-MiXeD: a, x-lower: b}]}\n");
      Outcome out = RunQuorlix(stage.dir.path(), {"-l", "2"});
      EXPECT_EQ(out.status.code, 0) << out.output;
      const std::vector<std::string> want =
          keep ? std::vector<std::string>{"X-MiXeD", "x-lower", "X-MiXeD", "x-lower"}
               : std::vector<std::string>{"X-Mixed", "X-Lower", "X-Mixed", "X-Lower"};
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(names, want) << out.output;
    });
  }
}

// More workers than descriptors: a worker whose dial finds none left waits before its next
// try instead of counting failures as fast as it can, and the run still writes its result
// file and saves its sequences, whatever its connections held.
TEST(QuorlixProgram, ARunOutOfDescriptorsPausesItsDialsAndWritesItsFiles) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens a pipe for some of its own checks: in a program whose
  // descriptors are all taken they fail and end it, whatever the program does.
  GTEST_SKIP() << "runs only in a build without sanitizers";
#endif
  qx::testing::InRuntime([&] {
    Seen seen;
    Stage stage(seen.Handler());
    stage.Write("quorlix.yml",
                "variables:\n"
                "  - {name: seq, type: sequence}\n"
                "runner: {no_warm: true}\n"
                "requests:\n"
                "  - request: {method: GET, url: 'http://{srv}/fd/$[[seq]]'}\n");
    // The shell lowers the limit for the program alone.
    Outcome out = RunQuorlix(stage.dir.path(),
                             {"-c", "ulimit -n 160 && exec \"$0\" \"$@\"", QX_QUORLIX_BINARY, "-c",
                              "260", "-d", "2", "-result-file", "r.json"},
                             {}, "/bin/sh");
    EXPECT_EQ(out.status.signal, 0) << out.output;
    // Some workers got a connection, the others could not dial.
    const size_t at = out.output.find("Status 0:");
    ASSERT_NE(at, std::string::npos) << out.output;
    const long failures = std::strtol(out.output.c_str() + at + 9, nullptr, 10);
    EXPECT_GT(failures, 0) << out.output;
    // Without the pause a failing worker counts tens of thousands of failures a second.
    EXPECT_LT(failures, 20000) << out.output;
    EXPECT_NE(out.output.find("Status 200:"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("result file written: r.json"), std::string::npos) << out.output;
    EXPECT_NE(stage.dir.Read("r.json").find("{"), std::string::npos);
    EXPECT_NE(NodeFile(stage.dir.path(), ".sequences").find("\"seq\""), std::string::npos)
        << out.output;
  });
}

// The node's ".meta" (its id and name, a dictionary word that may hold "." or "-") appears
// whole or not at all: a start whose write of it fails (here at a file-size limit of 12 bytes,
// shorter than the text) leaves none behind, so the next start writes it whole and every later
// one keeps its name.
TEST(QuorlixProgram, ANodeMetaFileIsNeverLeftCutShort) {
  TempDir dir;
  Outcome failed = RunQuorlix(
      dir.path(), {"-c", "trap '' XFSZ; exec prlimit --fsize=12 \"$0\" \"$@\"", QX_QUORLIX_BINARY},
      {}, "/bin/sh");
  EXPECT_EQ(failed.status.code, 1) << failed.output;
  EXPECT_NE(failed.output.find(".meta"), std::string::npos) << failed.output;
  EXPECT_EQ(NodeFile(dir.path(), ".meta"), "") << "left by the failed start";
  EXPECT_EQ(RunQuorlix(dir.path(), {}).status.code, 0);
  const std::string first = NodeFile(dir.path(), ".meta");
  EXPECT_THAT(first, MatchesRegex("[a-z0-9]{20},[A-Za-z.-]+"));
  EXPECT_EQ(RunQuorlix(dir.path(), {}).status.code, 0);
  EXPECT_EQ(NodeFile(dir.path(), ".meta"), first);
}

// A run that ends by itself, with success or failure, removes its instance lock: one left
// behind names an ended process, and once another process gets that id, every later start is
// refused as if an instance were running.
TEST(QuorlixProgram, TheEndOfARunRemovesItsInstanceLock) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {{"nothing to run", {}, 0}, {"a failed run", {"-run", "down.dsl"}, 2}};
  qx::testing::InRuntime([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      dir.Write("down.dsl", kDSLTransportError);
      Outcome out = RunQuorlix(dir.path(), c.args);
      EXPECT_EQ(out.status.code, c.code) << out.output;
      EXPECT_NE(NodeFile(dir.path(), ".meta"), "") << "no node directory was made";
      EXPECT_EQ(NodeFile(dir.path(), ".lock"), "") << out.output;
    }
  });
}

// A request file asserting a large JSON array, element by element: it loads, a response that
// matches passes and one that differs at a single element fails its assertion, within a
// bound that a loaded machine keeps.
TEST(QuorlixProgram, AnAssertionOnALargeArrayIsChecked) {
  constexpr int kElements = 10000;
  // The body [{"v":0},{"v":1},...], its element `odd` (if any) holding -1.
  const auto body = [](int odd) {
    std::string json = "[";
    for (int i = 0; i < kElements; ++i) {
      json += (i ? ",{\"v\":" : "{\"v\":") + std::to_string(i == odd ? -1 : i) + "}";
    }
    return json + "]";
  };
  std::string pattern = "[";
  for (int i = 0; i < kElements; ++i) pattern += (i ? ", {v: " : "{v: ") + std::to_string(i) + "}";
  pattern += "]";
  qx::testing::InRuntime([&] {
    const std::string good = body(-1);
    const std::string bad = body(kElements / 2);
    for (const std::string path : {"/good", "/bad"}) {
      SCOPED_TRACE(path);
      Stage stage([&](qx::testing::Exchange& ex) {
        const bool odd = ex.req.Header.RequestURI() == "/bad";
        ex.Reply(200, odd ? bad : good, "Content-Type: application/json\r\n");
      });
      stage.Write("load.dsl",
                  "# runner: {no_warm: true, assert_invalid: true}\n"
                  "GET http://{srv}" +
                      path + "\n# 200 " + pattern + "\n");
      auto child = StartQuorlix(stage.dir, {"-run", "load.dsl", "-l", "1"});
      ASSERT_NE(child, nullptr);
      const auto started = qx::runtime::Now();
      std::optional<qx::process::ExitStatus> status =
          child->Wait(started + std::chrono::seconds(240));
      ASSERT_TRUE(status.has_value()) << "still running after 240 s";
      const std::string out = child->Output();
      EXPECT_LT(qx::runtime::Now() - started, std::chrono::seconds(120));
      EXPECT_EQ(status->signal, 0) << out;
      EXPECT_EQ(out.find("out of range index"), std::string::npos) << out;
      EXPECT_NE(out.find("1 requests finished"), std::string::npos) << out;
      const std::string failed = "GET http://" + stage.server.Addr() + path + ", assertion failed";
      if (path == "/good") {
        EXPECT_EQ(status->code, 0) << out;
        EXPECT_EQ(out.find(failed), std::string::npos) << out;
      } else {
        EXPECT_EQ(status->code, 1) << out;
        EXPECT_NE(out.find(failed), std::string::npos) << out;
      }
    }
  });
}

// A failed assertion logs the response's JSON, here nested a thousand levels deep (as deep as
// the JSON reader takes): the line leaves out what lies deeper than its bound instead of the
// program ending on its worker's stack.
TEST(QuorlixProgram, AFailedAssertionLogsADeeplyNestedBody) {
  const std::string body = Repeat("{\"a\":", 1000) + "1" + Repeat("}", 1000);
  qx::testing::InRuntime([&] {
    Stage stage([&](qx::testing::Exchange& ex) {
      ex.Reply(200, body, "Content-Type: application/json\r\n");
    });
    stage.Write("load.dsl",
                "# runner: {no_warm: true, assert_invalid: true}\nGET http://{srv}/deep\n# 201\n");
    Outcome out = RunQuorlix(stage.dir.path(), {"-run", "load.dsl", "-l", "1"});
    EXPECT_EQ(out.status.signal, 0) << out.output;
    EXPECT_EQ(out.status.code, 1) << out.output;
    EXPECT_NE(out.output.find("{\"a\":\"... (nested deeper than 64 levels, left out)\"}"),
              std::string::npos)
        << out.output;
  });
}

// A configuration file that never ends (a device given by mistake) or outgrows memory is an
// error naming the file, not an abort.
TEST(QuorlixProgram, AConfigFileTooLargeToHoldIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime reserves more address space than the limit leaves it.
  GTEST_SKIP() << "runs only in a build without sanitizers";
#endif
  TempDir dir;
  // A sparse file of 2 GiB: larger than the memory the limit leaves, on no disk space.
  const std::string big = dir.Write("big.yml", "");
  ASSERT_EQ(::truncate(big.c_str(), int64_t{2} << 30), 0);
  Outcome out = RunQuorlix(dir.path(),
                           {"-c", "ulimit -v 1000000 && exec \"$0\" \"$@\"", QX_QUORLIX_BINARY,
                            "-config", big, "-l", "1"},
                           {}, "/bin/sh");
  EXPECT_EQ(out.status.signal, 0) << out.output;
  EXPECT_EQ(out.status.code, 1) << out.output;
  EXPECT_NE(out.output.find("read " + big + ": cannot allocate memory"), std::string::npos)
      << out.output;
}

// A configuration or request file that names no regular file (a device without end, a FIFO
// nobody writes, a directory) is a file that is not there: the start ends at once with
// status 1 and the path, instead of reading for ever or waiting for a writer.
TEST(QuorlixProgram, OnlyARegularFileIsReadAsAConfigurationOrRequestFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir.Path("folder")));
  // Bounds the memory of a program that reads /dev/zero after all: a limit on the address
  // space (which the sanitizers' runtime cannot start under) or on the resident size.
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "";
  std::vector<std::string> env = {"ASAN_OPTIONS=hard_rss_limit_mb=1000:detect_leaks=0"};
#else
  const std::string limit = "ulimit -v 2000000 && ";
  std::vector<std::string> env;
#endif
  for (const char* option : {"-config", "-run"}) {
    for (const std::string& path :
         {std::string("/dev/zero"), dir.Path("fifo"), dir.Path("folder")}) {
      SCOPED_TRACE(std::string(option) + " " + path);
      qx::testing::InRuntime([&] {
        std::vector<std::string> child_env;
        for (const std::string& e : qx::process::Environ()) {
          if (!e.starts_with("ASAN_OPTIONS=") || env.empty()) child_env.push_back(e);
        }
        child_env.insert(child_env.end(), env.begin(), env.end());
        child_env.push_back("SILENT_GREETINGS=1");
        auto child =
            qx::process::Child::Spawn({.argv = {"/bin/sh", "-c", limit + "exec \"$0\" \"$@\"",
                                                QX_QUORLIX_BINARY, option, path, "-l", "1"},
                                       .env = child_env,
                                       .dir = dir.path()});
        ASSERT_TRUE(child.has_value()) << child.error().Message();
        std::optional<qx::process::ExitStatus> status =
            (*child)->Wait(qx::runtime::Now() + std::chrono::seconds(30));
        if (!status) {
          (*child)->Signal(SIGKILL);
          (void)(*child)->Wait();
          FAIL() << "still running after 30 s: " << (*child)->Output();
        }
        EXPECT_EQ(status->signal, 0) << (*child)->Output();
        EXPECT_EQ(status->code, 1) << (*child)->Output();
        EXPECT_NE((*child)->Output().find(path + ", file does not exist"), std::string::npos)
            << (*child)->Output();
      });
    }
  }
}

// A file variable whose file never ends (a device or a pipe given by mistake) or outgrows
// memory is an error naming the file, which ends the run as a run failure, not an abort:
// here the variable reads the endless lines of `yes` from standard input.
TEST(QuorlixProgram, AVariableFileTooLargeToHoldIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime reserves more address space than the limit leaves it.
  GTEST_SKIP() << "runs only in a build without sanitizers";
#endif
  TempDir dir;
  dir.Write("quorlix.yml",
            "runner: {no_warm: true}\n"
            "variables:\n"
            "  - {name: line, type: file, path: /dev/stdin}\n"
            "requests:\n"
            "  - request: {method: POST, url: 'http://127.0.0.1:1/', body: '$[[line]]'}\n");
  Outcome out = RunQuorlix(
      dir.path(),
      {"-c", "ulimit -v 1000000 && yes | exec \"$0\" \"$@\"", QX_QUORLIX_BINARY, "-l", "1"}, {},
      "/bin/sh");
  EXPECT_EQ(out.status.signal, 0) << out.output;
  EXPECT_EQ(out.status.code, 1) << out.output;
  EXPECT_NE(out.output.find("read /dev/stdin: cannot allocate memory"), std::string::npos)
      << out.output;
}

// The hidden prompt of `keystore add` on a terminal: an interrupt while it waits (Ctrl+C) ends
// the program as before, and turns the terminal's echo back on rather than leaving it off for
// the shell that comes after.
TEST(QuorlixProgram, AnInterruptAtTheHiddenPromptTurnsEchoBackOn) {
  TempDir dir;
  std::vector<std::string> words = {QX_QUORLIX_BINARY, "keystore", "add", "k"};
  std::vector<std::string> env = qx::process::Environ();
  env.push_back("SILENT_GREETINGS=1");
  env.push_back("KEYSTORE_PATH=" + dir.path());
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Reads what the program wrote, waiting up to 10 ms; so long too once the program has closed
  // the terminal, whose end then polls ready at once with nothing to read.
  std::string seen;
  const auto read_some = [&] {
    pollfd p{master, POLLIN, 0};
    char buf[512];
    if (::poll(&p, 1, 10) <= 0) return;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      seen.append(buf, static_cast<size_t>(n));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  const auto echo_on = [&] {
    termios t{};
    return ::tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
  };
  bool hidden = false;
  for (int i = 0; i < 3000 && !hidden; ++i) {  // about 30 s
    read_some();
    hidden = seen.find("Enter value for k: ") != std::string::npos && !echo_on();
  }
  EXPECT_TRUE(hidden) << seen;
  ::kill(pid, SIGINT);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 1000 && ended == 0; ++i) {  // about 10 s
    read_some();
    ended = ::waitpid(pid, &status, WNOHANG);
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "still waiting after the interrupt: " << seen;
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << " " << seen;
  EXPECT_TRUE(echo_on()) << seen;
  ::close(master);
}

// A configurations directory watched during a run goes on being watched after a name with a
// configuration extension that is no regular file (a FIFO, a directory) appears in it: the
// removal of a file after them still reloads the configuration.
TEST(QuorlixProgram, WatchingGoesOnPastAFIFOInTheConfigurationsDirectory) {
  qx::testing::InRuntime([&] {
    std::atomic<int> asked{0};
    Stage stage([&](qx::testing::Exchange& ex) {
      asked.fetch_add(1);
      ex.Reply(200, "ok");
    });
    stage.Write("quorlix.yml", std::string(kYAMLRequests) + "path: {configs: confs}\n");
    stage.Write("confs/a.yml", "x: 1\n");
    auto child = StartQuorlix(stage.dir, {"-d", "60", "-r", "2"});
    ASSERT_NE(child, nullptr);
    // Sending means the start-up, and so the watching, is done.
    ASSERT_TRUE(Eventually([&] { return asked.load() >= 1; })) << child->Output();
    ASSERT_EQ(::mkfifo(stage.dir.Path("confs/f.yml").c_str(), 0600), 0);
    ASSERT_TRUE(std::filesystem::create_directory(stage.dir.Path("confs/d.yml")));
    ASSERT_TRUE(std::filesystem::remove(stage.dir.Path("confs/a.yml")));
    const std::string reload = "config file [" + stage.dir.Path("confs/a.yml") + "] removed";
    EXPECT_TRUE(Eventually([&] { return child->Output().find(reload) != std::string::npos; }))
        << child->Output();
    child->Signal(SIGINT);
    std::optional<qx::process::ExitStatus> status =
        child->Wait(qx::runtime::Now() + std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << child->Output();
    EXPECT_EQ(status->signal, 0) << child->Output();
  });
}
}  // namespace

// Writes a `mib` MiB body of 'x' after a status line: with a Content-Length, or chunked in
// one-MiB chunks.
void ReplyLargeBody(qx::testing::Exchange& ex, int mib, bool chunked) {
  static const std::string piece(size_t{1} << 20, 'x');
  if (chunked) {
    ex.Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  } else {
    ex.Raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(int64_t{mib} << 20) + "\r\n\r\n");
  }
  for (int i = 0; i < mib; ++i) {
    if (chunked) ex.Raw("100000\r\n");
    ex.Raw(piece);
    if (chunked) ex.Raw("\r\n");
  }
  if (chunked) ex.Raw("0\r\n\r\n");
  ex.Flush();
}

// A large body that nothing of the run reads is counted whole but not kept: the run's peak
// memory stays far below it, and below that of the same run under an assertion on the body,
// which is still read whole and checked (and fails, for it is not the text asked for).
// Sanitizer builds take a smaller body: they read a kept one slowly and start larger.
TEST(QuorlixProgram, ALargeBodyNothingReadsIsCountedNotKept) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kMiB = 32;
#else
  constexpr int kMiB = 256;
#endif
  const std::string received = "\"recv_bytes\": " + std::to_string(int64_t{kMiB} << 20);
  for (const bool chunked : {false, true}) {
    long peaks[2] = {0, 0};  // KiB, without and with the assertion
    for (const bool asserted : {false, true}) {
      SCOPED_TRACE(std::string(chunked ? "chunked" : "length") + (asserted ? ", asserted" : ""));
      qx::testing::InRuntime([&] {
        Stage stage([&](qx::testing::Exchange& ex) { ReplyLargeBody(ex, kMiB, chunked); });
        stage.Write("load.dsl", std::string("# runner: {no_warm: true, assert_invalid: true, "
                                            "assert_error: true}\nGET http://{srv}/big\n") +
                                    (asserted ? "# assert: {_ctx.response.body: 'hello'}\n" : ""));
        auto child = StartQuorlix(stage.dir, {"-run", "load.dsl", "-l", "1", "-timeout", "120",
                                              "-result-file", "r.json"});
        ASSERT_NE(child, nullptr);
        const auto [status, peak] = WaitWatchingPeak(*child);
        ASSERT_TRUE(status.has_value()) << child->Output();
        peaks[asserted] = peak;
        const std::string out = child->Output();
        EXPECT_EQ(status->signal, 0) << out;
        EXPECT_EQ(status->code, asserted ? 1 : 0) << out;
        const std::string result = stage.dir.Read("r.json");
        EXPECT_NE(result.find(received), std::string::npos) << result;
        EXPECT_NE(out.find("1 requests finished"), std::string::npos) << out;
        if (asserted) {
          EXPECT_NE(out.find("assertion failed"), std::string::npos) << out;
          EXPECT_GT(peak, long{kMiB} << 10) << "the checked body is held whole";
        } else {
          EXPECT_NE(out.find("Number of Errors:\t0\n"), std::string::npos) << out;
#if !defined(__SANITIZE_ADDRESS__)
          EXPECT_LT(peak, long{64} << 10) << "peak KiB";
#endif
        }
      });
    }
    SCOPED_TRACE(chunked ? "chunked" : "length");
    EXPECT_LT(peaks[0] + (long{kMiB} << 9), peaks[1]) << "peak KiB, unread against checked";
  }
}

// A plain server on its own thread that notes how many connections had come when the first
// request arrived, and answers every read with one short response.
class FirstRequestWatch {
 public:
  FirstRequestWatch() {
    sockaddr_in bound{};
    listener_ = PlainListener(4096, SOCK_NONBLOCK, bound, addr_);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    Watch(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FirstRequestWatch() {
    stop_.store(true);
    thread_.join();
    for (int fd : conns_) ::close(fd);
    ::close(epoll_);
    ::close(listener_);
  }
  const std::string& Addr() const { return addr_; }
  // The connections accepted when the first request's bytes were seen; -1 before that.
  int ConnectedAtFirstRequest() const { return at_first_.load(); }

 private:
  void Watch(int fd) {
    epoll_event ev{.events = EPOLLIN, .data = {.fd = fd}};
    EXPECT_EQ(::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev), 0);
  }
  void AcceptAll() {
    for (int fd;
         (fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
      conns_.push_back(fd);
      Watch(fd);
    }
  }
  void Serve() {
    static constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::array<epoll_event, 64> events;
    char buf[4096];
    while (!stop_.load()) {
      const int n = ::epoll_wait(epoll_, events.data(), events.size(), 20);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
          AcceptAll();
          continue;
        }
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) {
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
          continue;
        }
        if (at_first_.load() < 0) {
          AcceptAll();  // the handshakes finished by now, whether accepted yet or not
          at_first_.store(static_cast<int>(conns_.size()));
        }
        (void)::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      }
    }
  }

  int listener_ = -1;
  int epoll_ = -1;
  std::string addr_;
  std::vector<int> conns_;
  std::atomic<int> at_first_{-1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Workers that start together dial first: on one processor thread, 200 workers have all
// their connections before the first request goes out, rather than each one's exchange
// holding up the dials of those behind it.
TEST(QuorlixProgram, WorkersStartingTogetherAllDialBeforeTheirFirstRequests) {
  constexpr int kWorkers = 200;
  qx::testing::InRuntime([&] {
    FirstRequestWatch server;
    TempDir dir;
    dir.Write("quorlix.yml", Fill("runner: {no_warm: true, assert_error: true}\n"
                                  "requests:\n"
                                  "  - request: {method: GET, url: 'http://{srv}/x'}\n",
                                  server.Addr()));
    const std::string n = std::to_string(kWorkers);
    Outcome out = RunQuorlix(dir.path(), {"-cpu", "1", "-c", n, "-l", n});
    EXPECT_EQ(out.status.code, 0) << out.output;
    EXPECT_NE(out.output.find(n + " requests finished"), std::string::npos) << out.output;
    EXPECT_EQ(server.ConnectedAtFirstRequest(), kWorkers);
  });
}
