#include "runner/suite.h"

#include <vector>

#include "framework/core/util/time.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "runner/gateway.h"
#include "runner/test_run.h"

namespace qx::runner {

namespace {

constexpr std::string_view kSuccess = "SUCCESS";
constexpr runtime::Duration kPauseBeforeTest = std::chrono::seconds(1);

}  // namespace

const Error kErrNotRun = NewError("not run: the program was stopped");

std::string SummaryLine(const TestMsg& msg) {
  // An aborted test never ran: it shows the zero moment rather than a local-zone form of the
  // clock's epoch.
  std::string when = msg.time == std::chrono::system_clock::time_point{}
                         ? std::string("0001-01-01 00:00:00")
                         : util::FormatTime(msg.time);
  std::string status =
      msg.abort_msg.empty() ? msg.status : format::Sprintf("%s (%s)", msg.status, msg.abort_msg);
  return format::Sprintf("[%s][TEST][%s] [%s] duration: %d(ms)", when, status, msg.path,
                         msg.duration_in_ms);
}

bool StartRunner(const domain::AppConfig& app, const RunHooks& hooks) {
  RegisterGatewayShutdown();
  std::vector<TestMsg> msgs;
  const auto stopping = [&hooks] { return hooks.stopping && hooks.stopping(); };
  for (const domain::Test& test : app.tests) {
    if (!stopping()) runtime::Sleep(kPauseBeforeTest);
    TestMsg msg{.path = test.path};
    Result<TestResult> r =
        stopping() ? Result<TestResult>(kErrNotRun) : RunTest(app, test.path, test.compress, hooks);
    if (!r) {
      log::Debugf("failed to run test, error: %+v", r.error());
      msg.status = "ABORTED";
      msg.abort_msg = r.error().Message();
    } else {
      msg.status = r->failed ? "FAILED" : kSuccess;
      msg.time = r->time;
      msg.duration_in_ms = r->duration_in_ms;
    }
    msgs.push_back(std::move(msg));
  }
  bool all = true;
  for (const TestMsg& m : msgs) {
    log::Infof("%s", SummaryLine(m));
    all = all && m.status == kSuccess;
  }
  log::Flush();
  return all;
}

}  // namespace qx::runner
