#include "runner/test_run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "framework/core/errors/errors.h"
#include "framework/core/util/files.h"
#include "framework/core/util/strings.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/runtime/time.h"
#include "runner/gateway_config.h"

namespace qx::runner {

namespace {

namespace fs = std::filesystem;

// The request file of a test directory, absolute.
Result<std::string> FindTestFile(const std::string& dir) {
  for (const char* name : {"quorlix.dsl", "quorlix.yml"}) {
    std::string p = util::JoinPath({dir, name});
    if (util::FileExists(p)) return util::AbsPath(p);
  }
  return errors::Errorf(
      "no quorlix test file found under %s, expected a quorlix.dsl or quorlix.yml", dir);
}

// Whether the directory has a gateway.yml; a failure other than its absence is an error.
Result<bool> HasGatewayConfig(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return errors::Errorf("stat %s: %s", path, ec.message());
  }
  return fs::exists(st);
}

// The gateway command of the `env` section, made absolute; empty when not set.
Result<std::string> GatewayCommand(const domain::AppConfig& app) {
  auto it = app.env.find("QX_GATEWAY_CMD");
  if (it == app.env.end() || it->second.empty()) return std::string();
  return util::AbsPath(it->second);
}

}  // namespace

Result<TestResult> RunTest(const domain::AppConfig& app, const std::string& test_dir,
                           bool /*compress*/, const RunHooks& hooks,
                           const GatewayTimings& timings) {
  // An entry without a path (a missing or misspelt `path` key) would otherwise look for its
  // request file in the working directory and run the main configuration itself.
  if (test_dir.empty()) return errors::New(std::string(kNoTestPath));
  QX_ASSIGN_OR_RETURN(std::string cmd, GatewayCommand(app));
  QX_ASSIGN_OR_RETURN(std::string file, FindTestFile(test_dir));

  // Declared before the run so that it is stopped (and, by its destructor, killed) on every
  // way out, a run failure's Panic included.
  std::unique_ptr<Gateway> gateway;
  struct StopOnExit {
    std::unique_ptr<Gateway>& gw;
    ~StopOnExit() {
      if (gw) gw->Stop();
    }
  } stop_on_exit{gateway};

  std::string gateway_yml = util::JoinPath({test_dir, "gateway.yml"});
  QX_ASSIGN_OR_RETURN(bool has_gateway, HasGatewayConfig(gateway_yml));
  if (has_gateway) {
    if (cmd.empty()) return errors::New("invalid QX_GATEWAY_CMD, cannot find gateway");
    QX_ASSIGN_OR_RETURN(std::vector<std::string> addrs, ParseGatewayListenAddrs(gateway_yml));
    std::vector<std::string> env;
    std::vector<std::string> names;
    for (const auto& [k, v] : app.env) {
      env.push_back(k + "=" + v);
      names.push_back(k);
    }
    env.emplace_back("SILENT_GREETINGS=1");
    names.emplace_back("SILENT_GREETINGS");
    log::Debugf("Executing gateway with environment [%+v]", ListText(names));
    QX_ASSIGN_OR_RETURN(std::string dir, util::AbsPath(test_dir));
    QX_ASSIGN_OR_RETURN(gateway,
                        RunGateway(cmd, addrs, dir, std::move(env), timings, hooks.stopping));
    // A stop that came while the gateway started (which ends its probe) keeps the test from
    // running.
    if (hooks.stopping && hooks.stopping()) return kErrNotRun;
  }

  TestResult result;
  const runtime::Time start = runtime::Now();
  struct Finish {
    TestResult& r;
    runtime::Time start;
    ~Finish() {
      r.time = runtime::WallNow();
      r.duration_in_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(runtime::Now() - start).count();
    }
  };
  std::optional<int> code;
  {
    Finish finish{result, start};
    code = util::SuffixStr(file, ".dsl") ? hooks.run_dsl_file(app, file)
                                         : RunYAMLFile(app, file, hooks);
  }
  if (!code) return kErrNotRun;
  result.failed = *code != 0;
  return result;
}

}  // namespace qx::runner
