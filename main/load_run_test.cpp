#include "main/load_run.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/conditions/config.h"
#include "framework/core/stats/stats.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/net/tcp.h"
#include "platform/net/tls.h"
#include "platform/process/environ.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/log_capture.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"
#include "tests/testing/test_server.h"

namespace qx::main {
namespace {

using ::qx::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

// Paths the test server was asked for, in arrival order.
class Recorded {
 public:
  void Add(std::string_view path) {
    std::lock_guard<std::mutex> lock(mu_);
    paths_.emplace_back(path);
  }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mu_);
    return paths_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// Serves /fail with 500, /id with {"id":"abc","n":3,"num":1234567890123}, everything else
// with 200 "ok".
testing::TestServer::Handler Handler(Recorded& rec) {
  return [&rec](testing::Exchange& ex) {
    const std::string path(ex.req.RequestURI());
    rec.Add(path);
    if (path == "/fail") {
      ex.Reply(500, "boom");
    } else if (path == "/id") {
      ex.Reply(200, R"({"id":"abc","n":3,"num":1234567890123})",
               "Content-Type: application/json\r\n");
    } else {
      ex.Reply(200, "ok");
    }
  };
}

domain::RequestItem Get(const std::string& url) {
  domain::RequestItem item;
  item.request.emplace();
  item.request->method = "GET";
  item.request->url = url;
  return item;
}

conditions::Config Assert(value::Map plain) {
  Result<conditions::Config> c = conditions::Config::FromValue(value::Value(plain));
  EXPECT_TRUE(c.has_value());
  return c.has_value() ? *c : conditions::Config{};
}

LoaderOptions Options(int64_t c, int64_t l, int64_t d = 30) {
  LoaderOptions o;
  o.c = c;
  o.l = l;
  o.d = d;
  return o;
}

// Runs startLoader inside the runtime with the report written to a temporary file.
struct RunOutput {
  Result<std::optional<loader::LoadStats>> totals = std::optional<loader::LoadStats>();
  std::string report;
};
RunOutput RunSet(domain::LoaderConfig& set, const LoaderOptions& o, RunEnv env = {}) {
  RunOutput out;
  std::FILE* f = std::tmpfile();
  env.out = f;
  EXPECT_THAT(set.Init(), IsOk());
  out.totals = startLoader(set, o, env);
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.report.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(LoadRunTest, BudgetIsSplitOverTheWorkers) {
  struct Case {
    int64_t c, l;
    size_t want_requests;
    int64_t want_concurrency;
  };
  // 100 workers: more than the records queue holds, so some wait to hand theirs in.
  for (const Case& tc :
       {Case{3, 10, 10, 3}, Case{5, 2, 2, 2}, Case{1, 1, 1, 1}, Case{100, 150, 150, 100}}) {
    runtime::Run([&] {
      Recorded rec;
      testing::TestServer server(Handler(rec));
      domain::LoaderConfig set;
      set.runner.no_warm = true;
      set.requests = {Get(server.URL("/a")), Get(server.URL("/b"))};
      const testing::TempDir dir;
      const std::string file = dir.Path("result.json");
      LoaderOptions o = Options(tc.c, tc.l);
      o.result_file = file;
      RunOutput out = RunSet(set, o);
      ASSERT_TRUE(out.totals.has_value());
      ASSERT_TRUE(out.totals->has_value());
      EXPECT_EQ((*out.totals)->NumRequests, static_cast<int64_t>(tc.want_requests)) << tc.c;
      EXPECT_EQ(rec.Paths().size(), tc.want_requests);
      EXPECT_THAT(out.report, HasSubstr("Status 200:\t\t" + std::to_string(tc.want_requests)));
      EXPECT_THAT(out.report, HasSubstr("result file written: " + file));
      std::ifstream in(file);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      Result<value::Value> doc = json::Read(text);
      ASSERT_TRUE(doc.has_value()) << text;
      EXPECT_EQ(doc->Find("concurrency")->AsDouble(), static_cast<double>(tc.want_concurrency));
      EXPECT_EQ(doc->Find("requests")->AsDouble(), static_cast<double>(tc.want_requests));
    });
  }
}

// The result file's timestamp is the runtime's wall time at writing, in the local zone.
TEST(LoadRunTest, ResultFileTimestampIsTheRuntimeWallTime) {
  runtime::VirtualClock clock;
  clock.SetAutoAdvance(false);  // real sockets: time moves only when the test says
  clock.Advance(std::chrono::hours(30) + std::chrono::seconds(7));
  runtime::Run([&clock] {
    // Answering takes one second of the run's time.
    testing::TestServer server([&clock](testing::Exchange& ex) {
      clock.Advance(std::chrono::seconds(1));
      ex.Reply(200, "ok");
    });
    domain::LoaderConfig set;
    set.runner.no_warm = true;
    set.requests = {Get(server.URL("/a"))};
    const testing::TempDir dir;
    LoaderOptions o = Options(1, 1);
    o.result_file = dir.Path("result.json");
    RunOutput out = RunSet(set, o);
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
    Result<value::Value> doc = json::Read(dir.Read("result.json"));
    ASSERT_TRUE(doc.has_value());
    const std::string want = LocalTimestamp(runtime::WallNow());
    EXPECT_EQ(doc->Find("timestamp")->AsString(), want);
    // 2026-01-01T00:00:00Z plus 30 h 8 s, whatever the local zone's offset.
    EXPECT_EQ(LocalTimestamp(std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} +
                             std::chrono::hours(6) + std::chrono::seconds(8)),
              want);
  });
}

TEST(LoadRunTest, RoundsDurationAndAnEmptyBudget) {
  runtime::Run([] {
    Recorded rec;
    testing::TestServer server(Handler(rec));
    domain::LoaderConfig set;
    set.requests = {Get(server.URL("/a")), Get(server.URL("/b"))};

    // total_rounds 2 with two workers and two items: the warmup's 2 and 2 x 2 x 2.
    set.runner.total_rounds = 2;
    RunOutput out = RunSet(set, Options(2, -1));
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
    EXPECT_EQ((*out.totals)->NumRequests, 8);
    EXPECT_EQ(rec.Paths().size(), 10u);

    // The option replaces the runner's value.
    LoaderOptions o = Options(1, -1);
    o.total_rounds = 1;
    out = RunSet(set, o);
    EXPECT_EQ((*out.totals)->NumRequests, 2);

    // The warmup spends the whole budget: no workers, no report; its counters are the
    // totals that decide the exit code.
    out = RunSet(set, Options(3, 2));
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
    EXPECT_EQ((*out.totals)->NumRequests, 2);
    EXPECT_EQ(out.report, "");

    // d 0: no round starts.
    set.runner.no_warm = true;
    set.runner.total_rounds = 0;
    out = RunSet(set, Options(2, -1, 0));
    ASSERT_TRUE(out.totals.has_value());
    EXPECT_FALSE(out.totals->has_value());

    // c 0: no worker.
    out = RunSet(set, Options(0, -1));
    EXPECT_FALSE(out.totals->has_value());
  });
}

TEST(LoadRunTest, RegisteredValuesReachLaterURLsAndAssertionsSeeTheCurrentResponse) {
  runtime::Run([] {
    Recorded rec;
    testing::TestServer server(Handler(rec));
    domain::LoaderConfig set;
    set.runner.no_warm = true;
    set.runner.total_rounds = 2;
    set.runner.assert_invalid = true;
    domain::RequestItem first = Get(server.URL("/id"));
    // The second key starts with "_ctx.": it must not hide later responses' "_ctx".
    first.register_ = {
        {{"user_id", "_ctx.response.body_json.id"}, {"_ctx.saved", "_ctx.response.status"}},
        {{"num", "_ctx.response.body_json.num"}}};
    // A whole number goes on as the server wrote it.
    domain::RequestItem second = Get(server.URL("/user/$[[user_id]]/$[[num]]"));
    second.assert_ = Assert(value::Map{{"equals", value::Map{{"_ctx.response.body", "ok"}}}});
    domain::RequestItem third = Get(server.URL("/id"));
    third.assert_ = Assert(value::Map{{"equals", value::Map{{"_ctx.response.body_json.n", 3}}}});
    set.requests = {first, second, third};
    RunOutput out = RunSet(set, Options(1, -1));
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
    EXPECT_EQ((*out.totals)->NumAssertInvalid, 0);
    EXPECT_EQ(rec.Paths(), (std::vector<std::string>{"/id", "/user/abc/1234567890123", "/id", "/id",
                                                     "/user/abc/1234567890123", "/id"}));
    EXPECT_EQ(ExitCode(set.runner, *out.totals), 0);
  });
}

TEST(LoadRunTest, FailedAssertionEndsTheRoundAndSetsTheExitCodeEvenWithoutStats) {
  for (bool no_stats : {false, true}) {
    runtime::Run([&] {
      Recorded rec;
      testing::TestServer server(Handler(rec));
      domain::LoaderConfig set;
      set.runner.no_warm = true;
      set.runner.total_rounds = 3;
      set.runner.assert_invalid = true;
      set.runner.no_stats = no_stats;
      domain::RequestItem a = Get(server.URL("/a"));
      a.request->execute_repeat_times = 3;
      a.assert_ = Assert(value::Map{{"equals", value::Map{{"_ctx.response.status", 201}}}});
      set.requests = {a, Get(server.URL("/b"))};
      RunOutput out = RunSet(set, Options(1, -1));
      ASSERT_TRUE(out.totals.has_value());
      ASSERT_TRUE(out.totals->has_value()) << no_stats;
      // One sending per round: the failure skips the repeats and the later item.
      EXPECT_EQ(rec.Paths(), (std::vector<std::string>{"/a", "/a", "/a"}));
      EXPECT_EQ((*out.totals)->NumAssertInvalid, 3);
      EXPECT_EQ((*out.totals)->NumRequests, no_stats ? 0 : 3);
      EXPECT_EQ(ExitCode(set.runner, *out.totals), 1);
      EXPECT_EQ(out.report.empty(), no_stats);
    });
  }
}

// continue_on_assert_invalid lets the round go on past a failed assertion, which still
// counts; skip_invalid_assert counts an assertion that cannot be built as skipped and goes on,
// where without it such an assertion fails and ends the round.
TEST(LoadRunTest, FailedAndUnbuildableAssertions) {
  struct Case {
    const char* name;
    bool buildable;  // the assertion on /a (status 201) can be built
    bool continue_on_assert_invalid, skip_invalid_assert;
    std::vector<std::string> paths;
    int64_t invalid, skipped;
  };
  const std::vector<std::string> a_only = {"/a", "/a"};
  const std::vector<std::string> both = {"/a", "/b", "/a", "/b"};
  for (const Case& c :
       {Case{"a failed assertion", true, false, false, a_only, 2, 0},
        Case{"continue_on_assert_invalid", true, true, false, both, 2, 0},
        Case{"an assertion that cannot be built", false, false, false, a_only, 2, 0},
        Case{"skip_invalid_assert", false, false, true, both, 0, 2},
        Case{"skip_invalid_assert, a failed assertion", true, false, true, a_only, 2, 0}}) {
    SCOPED_TRACE(c.name);
    runtime::Run([&] {
      Recorded rec;
      testing::TestServer server(Handler(rec));
      domain::LoaderConfig set;
      set.runner.no_warm = true;
      set.runner.total_rounds = 2;
      set.runner.assert_invalid = true;
      set.runner.continue_on_assert_invalid = c.continue_on_assert_invalid;
      set.runner.skip_invalid_assert = c.skip_invalid_assert;
      domain::RequestItem a = Get(server.URL("/a"));
      value::Map plain;  // empty: no condition to build
      if (c.buildable) plain = value::Map{{"equals", value::Map{{"_ctx.response.status", 201}}}};
      a.assert_ = Assert(plain);
      set.requests = {a, Get(server.URL("/b"))};
      RunOutput out = RunSet(set, Options(1, -1));
      ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
      EXPECT_EQ(rec.Paths(), c.paths);
      EXPECT_EQ((*out.totals)->NumAssertInvalid, c.invalid);
      EXPECT_EQ((*out.totals)->NumAssertSkipped, c.skipped);
      EXPECT_THAT(out.report, HasSubstr("Assert Invalid:\t\t" + std::to_string(c.invalid) +
                                        "\nAssert Skipped:\t\t" + std::to_string(c.skipped)));
      EXPECT_EQ(ExitCode(set.runner, *out.totals), c.invalid > 0 ? 1 : 0);
    });
  }
}

// benchmark_only sends as fast as it can for the duration: no budget, no rate limit, no
// latency samples and no assertions; the report and the result file leave out what it does
// not measure.
TEST(LoadRunTest, BenchmarkOnlyMeasuresNothingButTheSendings) {
  runtime::Run([] {
    Recorded rec;
    testing::TestServer server(Handler(rec));
    domain::LoaderConfig set;
    set.runner.no_warm = true;
    set.runner.benchmark_only = true;
    set.runner.assert_invalid = true;
    domain::RequestItem a = Get(server.URL("/a"));
    a.assert_ = Assert(value::Map{{"equals", value::Map{{"_ctx.response.status", 201}}}});
    set.requests = {a};
    const testing::TempDir dir;
    LoaderOptions o = Options(2, 3, 1);
    o.r = 1;
    o.result_file = dir.Path("result.json");
    const runtime::Time start = runtime::Now();
    RunOutput out = RunSet(set, o);
    EXPECT_GE(runtime::Now() - start, std::chrono::milliseconds(900));  // the whole duration
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
    const loader::LoadStats& t = **out.totals;
    EXPECT_GT(t.NumRequests, 10);  // neither the budget of 3 nor one request a second
    EXPECT_EQ(t.NumAssertInvalid, 0);
    EXPECT_EQ(ExitCode(set.runner, *out.totals), 0);
    EXPECT_THAT(out.report, Not(HasSubstr("[Latency Metrics]")));
    EXPECT_THAT(out.report, Not(HasSubstr("Transfer/sec")));
    EXPECT_THAT(out.report, Not(HasSubstr("Request Traffic/sec")));
    Result<value::Value> doc = json::Read(dir.Read("result.json"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->Find("latency_samples")->AsDouble(), 0);
    EXPECT_EQ(doc->Find("latency_ms")->Find("max")->AsDouble(), 0);
  });
}

TEST(LoadRunTest, TransportErrorsAreCountedAsErrorsAndFailures) {
  runtime::Run([] {
    // A port that was just free: nothing listens on it.
    std::string addr;
    {
      Result<std::unique_ptr<net::Listener>> ln = net::Listener::Listen("127.0.0.1:0");
      ASSERT_TRUE(ln.has_value());
      addr = (*ln)->LocalAddr().ToString();
    }
    domain::LoaderConfig set;
    set.runner.no_warm = true;
    set.runner.total_rounds = 2;
    set.runner.assert_error = true;
    set.requests = {Get("http://" + addr + "/x")};
    RunOutput out = RunSet(set, Options(1, -1));
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
    const loader::LoadStats& t = **out.totals;
    EXPECT_EQ(t.NumRequests, 2);
    EXPECT_EQ(t.NumErrs, 2);
    EXPECT_EQ(t.NumAssertInvalid, 2);
    EXPECT_EQ(t.StatusCode, (std::map<int64_t, int64_t>{{0, 2}}));
    EXPECT_THAT(out.report, HasSubstr("Number of Errors:\t2\n"));
    EXPECT_EQ(ExitCode(set.runner, t), 2);
  });
}

TEST(LoadRunTest, WarmupPromptReadsOneLinePerFailingItem) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "one\ntwo\nthree\n", 14), 14);
  runtime::Run([&] {
    Recorded rec;
    testing::TestServer server(Handler(rec));
    domain::LoaderConfig set;
    set.runner.total_rounds = 1;
    // The first item only pauses (no request, no host check); the failing one prompts, and
    // the 500 it counted prompts again after the next item.
    domain::RequestItem pause;
    pause.sleep = domain::SleepAction{1};
    set.requests = {pause, Get(server.URL("/fail")), Get(server.URL("/a"))};
    RunEnv env;
    env.prompt_fd = fds[0];
    RunOutput out = RunSet(set, Options(1, -1), env);
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
  });
  ::close(fds[1]);
  char rest[16] = {};
  EXPECT_EQ(::read(fds[0], rest, sizeof rest), 6);
  EXPECT_STREQ(rest, "three\n");
  ::close(fds[0]);

  // A warmup request without a host is a run failure.
  runtime::Run([] {
    domain::LoaderConfig set;
    set.requests = {Get("/no/host")};
    RunOutput out = RunSet(set, Options(1, -1));
    ASSERT_FALSE(out.totals.has_value());
    EXPECT_EQ(out.totals.error().Message(), "invalid request");
  });
}

TEST(LoadRunTest, AnIdleRequestSetWaitsInsteadOfSpinning) {
  runtime::Run([] {
    domain::LoaderConfig set;
    set.runner.no_warm = true;
    domain::RequestItem nothing;
    set.requests = {nothing};
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const runtime::Time start = runtime::Now();
    RunOutput out = RunSet(set, Options(4, -1, 1));
    const auto wall = runtime::Now() - start;
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(out.totals.has_value());
    EXPECT_FALSE(out.totals->has_value());
    EXPECT_GE(wall, std::chrono::milliseconds(900));
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                       (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
    EXPECT_LT(cpu, 0.3);  // four spinning workers would burn about a second each
  });
}

// The process's CPU time so far, user and system, in seconds.
double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// A throttled worker sleeps until its token is due: at 2 requests a second with far more
// workers than tokens, no request starts before its token (2 at once, then one every 500 ms),
// the duration still ends the run on time though most workers hold a token due long after
// it, and waiting costs next to no CPU. The CPU is taken between the arrivals at 1 s and
// 1.5 s, once every worker has started and waits: 1,000 workers polling every 10 ms would
// wake 50,000 times in that half second, where starting them (stacks first touched) costs
// what the machine's load makes it and can last past the first token on a loaded machine.
TEST(LoadRunTest, ARateWaitSleepsUntilTheTokenIsDue) {
  runtime::Run([] {
    std::mutex mu;
    std::vector<runtime::Time> arrivals;
    std::vector<double> cpu_at_arrival;
    testing::TestServer server([&](testing::Exchange& ex) {
      {
        std::lock_guard<std::mutex> lock(mu);
        arrivals.push_back(runtime::Now());
        cpu_at_arrival.push_back(ProcessCpuSeconds());
      }
      ex.Reply(200, "ok");
    });
    domain::LoaderConfig set;
    set.runner.no_warm = true;
    set.requests = {Get(server.URL("/r"))};
    LoaderOptions o = Options(1000, -1, 2);
    o.r = 2;
    const runtime::Time start = runtime::Now();
    RunOutput out = RunSet(set, o);
    const auto wall = runtime::Now() - start;
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
    EXPECT_LT(wall, std::chrono::seconds(5));
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_GE(arrivals.size(), 5u);  // 2, then one at 0.5, 1 and 1.5 s, maybe one at 2 s
    EXPECT_LE(arrivals.size(), 7u);
    EXPECT_EQ((*out.totals)->NumRequests, static_cast<int64_t>(arrivals.size()));
    for (size_t k = 2; k < arrivals.size(); ++k) {
      EXPECT_GE(arrivals[k] - start, std::chrono::milliseconds(500) * (k - 1)) << k;
    }
    const double waiting_cpu = cpu_at_arrival[4] - cpu_at_arrival[3];
    EXPECT_LT(waiting_cpu, 0.05) << "workers woke to poll for tokens: " << waiting_cpu
                                 << " s of CPU in half a second of waiting";
  });
}

TEST(LoadRunTest, ListedStatusCodesAreLoggedWithCredentialsMasked) {
  qx::testing::LogCapture logs(log::GetLevel());
  runtime::Run([] {
    Recorded rec;
    testing::TestServer server(Handler(rec));
    domain::LoaderConfig set;
    set.runner.no_warm = true;
    set.runner.total_rounds = 1;
    set.runner.log_status_codes = {500};
    domain::RequestItem fail = Get(server.URL("/fail"));
    fail.request->headers = {{{"Authorization", "Bearer s3cret"}, {"X-Trace", "t1"}}};
    set.requests = {fail, Get(server.URL("/a"))};
    RunOutput out = RunSet(set, Options(1, -1));
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
  });
  const std::vector<std::string> lines = logs.Messages();
  std::vector<std::string> logged;
  for (const std::string& m : lines) {
    if (m.find("/fail") != std::string::npos || m.rfind("status: ", 0) == 0) logged.push_back(m);
  }
  // Only the listed status is logged, its request with the credential masked.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_THAT(logged[0], HasSubstr("[GET] http://"));
  EXPECT_THAT(logged[0], HasSubstr("map[Authorization:****** X-Trace:t1]"));
  EXPECT_EQ(logged[0].find("s3cret"), std::string::npos);
  EXPECT_EQ(logged[1], "status: 500, error: <nil>, response: boom");
}

// Counts the calls the facade hands it, by operation and key.
class CountingProvider : public stats::StatsInterface {
 public:
  void Absolute(std::string_view, std::string_view, int64_t) override {}
  void Decrement(std::string_view, std::string_view) override {}
  void DecrementBy(std::string_view, std::string_view, int64_t) override {}
  void Gauge(std::string_view, std::string_view, int64_t) override {}
  Result<stats::Time> GetTimestamp(std::string_view, std::string_view) override {
    return NewError("none");
  }
  void Increment(std::string_view c, std::string_view k) override { Add("Increment", c, k); }
  void IncrementBy(std::string_view c, std::string_view k, int64_t v) override {
    Add("IncrementBy " + std::to_string(v), c, k);
  }
  void RecordTimestamp(std::string_view, std::string_view, stats::Time) override {}
  int64_t Stat(std::string_view, std::string_view) override { return 0; }
  std::string StatsAll() override { return ""; }
  void Timing(std::string_view c, std::string_view k, int64_t) override { Add("Timing", c, k); }

  std::map<std::string, int64_t> Counts() {
    std::lock_guard<std::mutex> lock(mu_);
    return counts_;
  }

 private:
  void Add(const std::string& op, std::string_view c, std::string_view k) {
    std::lock_guard<std::mutex> lock(mu_);
    ++counts_[op + " " + std::string(c) + " " + std::string(k)];
  }
  std::mutex mu_;
  std::map<std::string, int64_t> counts_;
};

TEST(LoadRunTest, EveryCountedSendingReachesTheMetricsProviders) {
  auto provider = std::make_shared<CountingProvider>();
  stats::Register(provider);
  runtime::Run([&] {
    Recorded rec;
    testing::TestServer server(Handler(rec));
    domain::LoaderConfig set;
    set.runner.total_rounds = 3;
    set.runner.duration_in_us = true;
    set.requests = {Get(server.URL("/a")), Get(server.URL("/fail"))};
    RunEnv env;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);  // the warmup prompt meets the end of input and goes on
    env.prompt_fd = fds[0];
    RunOutput out = RunSet(set, Options(2, -1), env);
    ::close(fds[0]);
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
    // The warmup's two sendings count too; nothing is sent as Increment itself.
    EXPECT_EQ(provider->Counts(), (std::map<std::string, int64_t>{
                                      {"IncrementBy 1 request total", 14},
                                      {"IncrementBy 1 request 200", 7},
                                      {"IncrementBy 1 request 500", 7},
                                      {"Timing request duration_in_us", 14},
                                  }));
  });
}

// An HTTPS server with a self-signed certificate for 127.0.0.1 made with the openssl tool;
// it answers every request on a connection with 200 "ok".
class TLSRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout " +
        dir_ + "/key.pem -out " + dir_ + "/cert.pem 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override { (void)process::Unsetenv("SSL_CERT_FILE"); }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // Sends one GET to the server and gives the run's totals.
  loader::LoadStats RunAgainst(bool skip_verify) {
    loader::LoadStats got;
    runtime::Run([&] {
      Result<std::unique_ptr<net::Listener>> ln = net::Listener::Listen("127.0.0.1:0");
      ASSERT_TRUE(ln.has_value());
      std::shared_ptr<net::Listener> l = std::move(*ln);
      net::TLSConfig sc;
      sc.cert_pem = ReadFile(dir_ + "/cert.pem");
      sc.key_pem = ReadFile(dir_ + "/key.pem");
      Result<std::shared_ptr<net::TLSContext>> ctx = net::TLSContext::NewServer(sc);
      ASSERT_TRUE(ctx.has_value());
      runtime::Spawn([l, server = *ctx] {
        for (;;) {
          auto raw = l->Accept();
          if (!raw) return;
          std::shared_ptr<net::Conn> c(net::TLSServer(std::move(*raw), server)->release());
          runtime::Spawn([c] {
            IgnoreError(c->SetDeadline(
                runtime::Now() + std::chrono::seconds(10)));  // a test peer; the read below reports
            std::string in;
            char buf[1024];
            for (;;) {
              Result<size_t> n = c->Read(buf);
              if (!n) return;
              in.append(buf, *n);
              for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
                in.erase(0, end + 4);
                if (!c->Write(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"))) {
                  return;
                }
              }
            }
          });
        }
      });
      domain::LoaderConfig set;
      set.runner.no_warm = true;
      set.runner.total_rounds = 1;
      set.runner.skip_insecure_verify = skip_verify;
      set.requests = {Get("https://" + l->LocalAddr().ToString() + "/")};
      RunOutput out = RunSet(set, Options(1, -1));
      (void)l->Close();
      ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
      got = **out.totals;
    });
    return got;
  }

  testing::TempDir tmp_;
  std::string dir_;
};

TEST_F(TLSRunTest, ServerCertificatesAreVerifiedUnlessSkipped) {
  // Trusted through the platform store's file setting: verified and answered.
  ASSERT_THAT(process::Setenv("SSL_CERT_FILE", dir_ + "/cert.pem"), IsOk());
  EXPECT_EQ(RunAgainst(false).StatusCode, (std::map<int64_t, int64_t>{{200, 1}}));

  // Not trusted: the handshake fails, a transport error.
  ASSERT_THAT(process::Setenv("SSL_CERT_FILE", dir_ + "/missing.pem"), IsOk());
  const loader::LoadStats refused = RunAgainst(false);
  EXPECT_EQ(refused.NumErrs, 1);
  EXPECT_EQ(refused.StatusCode, (std::map<int64_t, int64_t>{{0, 1}}));

  // skip_insecure_verify accepts any certificate.
  EXPECT_EQ(RunAgainst(true).StatusCode, (std::map<int64_t, int64_t>{{200, 1}}));
}

TEST(LoadRunTest, InterruptEndsTheRunWithWhatWasCounted) {
  runtime::Run([] {
    // The interrupt arrives while the first request is being answered, so the run has
    // something to count and nothing waits on time.
    std::atomic<bool> interrupted{false};
    testing::TestServer server([&interrupted](testing::Exchange& ex) {
      if (!interrupted.exchange(true)) ::kill(::getpid(), SIGINT);
      ex.Reply(200, "ok");
    });
    domain::LoaderConfig set;
    set.runner.no_warm = true;
    set.requests = {Get(server.URL("/a"))};
    const runtime::Time start = runtime::Now();
    RunOutput out = RunSet(set, Options(2, -1, 60));
    EXPECT_LT(runtime::Now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(out.totals.has_value() && out.totals->has_value());
    EXPECT_GT((*out.totals)->NumRequests, 0);
    EXPECT_THAT(out.report, HasSubstr("[Latency Metrics]"));
  });
}

}  // namespace
}  // namespace qx::main
