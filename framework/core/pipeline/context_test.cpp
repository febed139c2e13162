#include "framework/core/pipeline/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "framework/core/kv/kv.h"
#include "framework/core/queue/fakes.h"
#include "framework/core/queue/handler.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"
#include "tests/testing/memory_kv.h"

namespace qx::pipeline {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// A store and a logging queue for the duration of a test.
class Backends {
 public:
  Backends() : sink(std::make_shared<queue::MemoryBackend>()) {
    kv::RegisterKVHandler(std::make_shared<testing::MemoryKV>());
    queue::RegisterHandler("", sink);
  }
  ~Backends() {
    queue::RegisterHandler("", nullptr);
    kv::RegisterKVHandler(nullptr);
  }
  // Every message pushed, whatever its queue.
  std::vector<std::string> Pushed() const {
    std::vector<std::string> all;
    for (const auto& [id, messages] : sink->messages) {
      all.insert(all.end(), messages.begin(), messages.end());
    }
    return all;
  }
  // The "pipeline.logging" part of the n-th pushed event, and its metadata labels.
  std::pair<value::Value, value::Value> Logged(size_t n) const {
    value::Value doc = json::Read(Pushed().at(n), {.exact_integers = true}).value();
    const value::Value* payload = doc.Find("payload");
    const value::Value* metadata = doc.Find("metadata");
    EXPECT_EQ(json::Write(*metadata->Find("category")).value(), "\"pipeline\"");
    EXPECT_EQ(json::Write(*metadata->Find("datatype")).value(), "\"event\"");
    return {*payload->Find("pipeline")->Find("logging"), *metadata->Find("labels")};
  }
  std::shared_ptr<queue::MemoryBackend> sink;
};

std::string Json(const value::Value* v) { return v ? json::Write(*v).value() : "absent"; }

PipelineConfigV2 LoggedConfig() {
  PipelineConfigV2 cfg;
  cfg.Name = "crawler";
  cfg.Logging.Enabled = true;
  cfg.Labels = {{"team", "web"}, {"context_id", "replaced"}};
  return cfg;
}

TEST(ContextTest, StateChangesAreLoggedOutsideTheStateLock) {
  runtime::VirtualClock clock;
  Backends backends;
  Context ctx("ctx-1", LoggedConfig());
  // The log is sent after the lock is released: reading the state from the backend works.
  std::vector<std::string> seen;
  backends.sink->on_push = [&] {
    seen.push_back(ctx.GetRunningState());
    (void)ctx.IsPause();
  };
  ctx.ResetContext();
  ctx.Parameters().Set("url", "http://127.0.0.1/");
  ctx.Starting();
  ctx.Started();
  ctx.Started();  // no change: no log
  ctx.RecordError(NewError("step broke"));
  ctx.Failed(NewError("boom"));
  ctx.Finished();
  ASSERT_EQ(backends.Pushed().size(), 4u);
  EXPECT_EQ(seen, (std::vector<std::string>{"STARTING", "STARTED", "FAILED", "FINISHED"}));

  auto [started, labels] = backends.Logged(1);
  EXPECT_EQ(Json(&labels), R"({"context_id":"replaced","task_id":"crawler","team":"web"})");
  EXPECT_EQ(Json(started.Find("steps")), "2");
  EXPECT_EQ(Json(started.Find("status")), "\"STARTED\"");
  EXPECT_EQ(Json(started.Find("context")), R"({"url":"http://127.0.0.1/"})");
  EXPECT_EQ(Json(started.Find("result")), "absent");
  const value::Value* config = started.Find("config");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->AsString(), json::Write(ctx.Config().ToValue()).value());

  auto [failed, _] = backends.Logged(2);
  EXPECT_EQ(Json(failed.Find("result")),
            R"({"error":"exit: boom, process: [step broke]","success":false})");
  auto [finished, __] = backends.Logged(3);
  EXPECT_EQ(Json(finished.Find("steps")), "4");
  EXPECT_EQ(Json(finished.Find("result")),
            R"({"error":"exit: boom, process: [step broke]","success":false})");

  // A clean run after a reset: success and no error text.
  ctx.ResetContext();
  ctx.Stopped();
  auto [stopped, ___] = backends.Logged(4);
  EXPECT_EQ(Json(stopped.Find("result")), R"({"success":true})");
  EXPECT_EQ(Json(stopped.Find("context")), "{}");
}

TEST(ContextTest, ProcessErrorsAloneAreReported) {
  runtime::VirtualClock clock;
  Backends backends;
  Context ctx("ctx-1", LoggedConfig());
  ctx.RecordError(NewError("a"));
  ctx.RecordError(NewError("b"));
  ctx.Finished();
  auto [finished, _] = backends.Logged(0);
  const value::Value* result = finished.Find("result");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Json(result->Find("success")), "true");
  EXPECT_EQ(result->Find("error")->AsString(), "exit: <nil>, process: [a b]");
}

TEST(ContextTest, AFailingLogNeverFailsTheStateChange) {
  runtime::VirtualClock clock;
  qx::testing::LogCapture logs(log::Level::kInfo);
  Context ctx("ctx-1", LoggedConfig());
  // No queue backend (and, unless an earlier test looked the logging queue up, no store):
  // sending the log raises inside.
  ctx.Started();
  ctx.Finished();
  EXPECT_EQ(ctx.GetRunningState(), kFinished);
  EXPECT_EQ(ctx.Steps(), 2);
  EXPECT_THAT(logs.Messages(),
              Contains(::testing::AnyOf(
                  "failed to save pipeline state change log: kv store handler is not registered",
                  "failed to save pipeline state change log: no queue handler was found")));

  log::SetDebugSwitch(true);
  ctx.Stopped();
  log::SetDebugSwitch(false);
  EXPECT_THAT(logs.Messages(),
              Contains("received pipeline state change, id: crawler, state: STOPPED"));
}

TEST(ContextTest, WithoutLoggingNothingIsSent) {
  Backends backends;
  PipelineConfigV2 cfg = LoggedConfig();
  cfg.Logging.Enabled = false;
  Context ctx("ctx-1", cfg);
  ctx.Started();
  ctx.Finished();
  EXPECT_TRUE(backends.Pushed().empty());
  EXPECT_EQ(ctx.Steps(), 2);
}

TEST(ContextTest, ResetContextStartsANewRun) {
  runtime::VirtualClock clock;
  Context parent("parent", PipelineConfigV2());
  Context ctx("ctx-1", PipelineConfigV2(), &parent);
  EXPECT_EQ(ctx.ParentContext(), &parent);
  EXPECT_EQ(ctx.ID(), "ctx-1");
  // Before the first run there is nothing to cancel.
  EXPECT_FALSE(ctx.IsCanceled());
  ctx.CancelTask();
  EXPECT_EQ(ctx.CancelContext(), nullptr);

  ctx.ResetContext();
  parent.ResetContext();
  task::ContextPtr first = ctx.CancelContext();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(ctx.IsCanceled());
  ctx.Parameters().Set("n", 1);
  ctx.AddFlowProcess("fetch");
  ctx.AddStepStat("fetch", std::chrono::microseconds(1500), {});
  ctx.Started();
  ctx.Exit();
  ctx.CancelTask();
  EXPECT_TRUE(ctx.IsCanceled());
  EXPECT_THAT(first->Err(), qx::testing::ErrorIs(task::kErrCanceled));
  // The parent's run is its own: derived from the background, not from the child or parent.
  EXPECT_FALSE(parent.IsCanceled());

  clock.Advance(std::chrono::seconds(2));
  ctx.ResetContext();
  EXPECT_FALSE(ctx.IsCanceled());
  EXPECT_TRUE(first->Cancelled());
  EXPECT_EQ(ctx.GetStartTime(), runtime::kVirtualWallStart + std::chrono::seconds(2));
  EXPECT_EQ(ctx.Parameters().Get("n"), value::Value());
  EXPECT_TRUE(ctx.GetRequestProcess().empty());
  EXPECT_TRUE(ctx.GetStepStats().empty());
  EXPECT_EQ(ctx.GetRunningState(), kStarted);  // kept
  EXPECT_TRUE(ctx.IsExit());                   // kept
  EXPECT_EQ(ctx.GetCreateTime(), runtime::kVirtualWallStart);

  ctx.Parameters().Set("n", 2);
  EXPECT_THAT(ctx.ToJSON(), HasSubstr(R"("data":{"n":2})"));
  EXPECT_THAT(ctx.ToJSON(), ::testing::StartsWith(R"({"parameters":{)"));
}

}  // namespace
}  // namespace qx::pipeline
