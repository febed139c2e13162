// The YAML and the DSL example, read the way the program reads them (the main file rendered
// from its env section and the process environment; the DSL file rendered from the same
// variables and compiled by the embedded module), prepared and run as load runs against the
// bundled server's routes: every request must answer 200 and every assertion must hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "domain/config.h"
#include "framework/core/config/files.h"
#include "framework/core/util/files.h"
#include "main/dsl_host.h"
#include "main/load_run.h"
#include "platform/process/environ.h"
#include "platform/runtime/runtime.h"
#include "tests/server/routes.h"
#include "tests/testing/matchers.h"
#include "tests/testing/test_server.h"

namespace qx {
namespace {

using ::qx::testing::IsOk;
using ::testing::HasSubstr;

const std::string kMainFile = QX_EXAMPLES_DIR "/quorlix.yml";
const std::string kDSLFile = QX_EXAMPLES_DIR "/quorlix.dsl";

constexpr int64_t kWorkers = 2;
constexpr int64_t kRounds = 3;

// The main file as the program loads it, with QX_TARGET pointing at `addr`.
Result<config::Config> LoadMainFile(const std::string& addr) {
  EXPECT_THAT(process::Setenv("QX_TARGET", "http://" + addr), IsOk());
  Result<config::Config> tree = config::LoadFile(kMainFile);
  EXPECT_THAT(process::Unsetenv("QX_TARGET"), IsOk());
  return tree;
}

struct RunResult {
  loader::LoadStats totals;
  std::string report;
};

// Prepares and runs `set` with kWorkers workers for kRounds rounds each.
RunResult RunSet(domain::LoaderConfig& set) {
  RunResult out;
  EXPECT_THAT(set.Init(), IsOk());
  main::LoaderOptions o;
  o.c = kWorkers;
  o.total_rounds = kRounds;
  o.d = 60;  // the rounds end the run
  main::RunEnv env;
  env.out = std::tmpfile();
  Result<std::optional<loader::LoadStats>> totals = main::startLoader(set, o, env);
  std::rewind(env.out);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, env.out)) > 0;) out.report.append(buf, n);
  std::fclose(env.out);
  EXPECT_TRUE(totals.has_value() && totals->has_value()) << out.report;
  if (totals.has_value() && totals->has_value()) out.totals = **totals;
  return out;
}

// Every round of every worker went through all `sent_per_round` requests: no assertion
// failed (a failure ends the round early) and nothing but 200 came back.
void ExpectCleanRun(const RunResult& run, int64_t sent_per_round) {
  const int64_t want = kWorkers * kRounds * sent_per_round;
  EXPECT_EQ(run.totals.NumRequests, want) << run.report;
  EXPECT_EQ(run.totals.NumErrs, 0) << run.report;
  EXPECT_EQ(run.totals.NumAssertInvalid, 0) << run.report;
  EXPECT_EQ(run.totals.NumAssertSkipped, 0) << run.report;
  EXPECT_EQ(run.totals.StatusCode, (std::map<int64_t, int64_t>{{200, want}})) << run.report;
  EXPECT_THAT(run.report, HasSubstr("Assert Invalid:\t\t0\n"));
  EXPECT_THAT(run.report, HasSubstr("Number of Errors:\t0\n"));
}

TEST(Examples, YAMLRequestSetRunsCleanAgainstTheBundledServer) {
  runtime::Run([] {
    testing::ExampleRoutes routes;
    testing::TestServer server([&routes](testing::Exchange& ex) { routes.Serve(ex); });
    Result<config::Config> tree = LoadMainFile(server.Addr());
    ASSERT_THAT(tree, IsOk());
    domain::LoaderConfig set;
    ASSERT_THAT(tree->Unpack(&set), IsOk());
    ASSERT_EQ(set.requests.size(), 4u);
    EXPECT_EQ(set.requests[0].request->url, server.URL("/hello"));
    EXPECT_EQ(set.variables.size(), 4u);

    RunResult run = RunSet(set);
    // hello, login, item and the echo sent three times.
    ExpectCleanRun(run, 6);
    // Each round logged in once (and the warmup once more); the items needed those tokens.
    EXPECT_EQ(routes.IssuedTokens(), static_cast<size_t>(kWorkers * kRounds + 1));
  });
}

TEST(Examples, DSLFileCompilesAndRunsCleanAgainstTheBundledServer) {
  runtime::Run([] {
    testing::ExampleRoutes routes;
    testing::TestServer server([&routes](testing::Exchange& ex) { routes.Serve(ex); });
    Result<config::Config> tree = LoadMainFile(server.Addr());
    ASSERT_THAT(tree, IsOk());
    Result<std::string> text = util::FileGetContent(kDSLFile);
    ASSERT_THAT(text, IsOk());
    EXPECT_THAT(process::Setenv("QX_TARGET", "http://" + server.Addr()), IsOk());
    Result<util::MapStr> vars = config::NewTemplateVariablesFromConfig(*tree);
    EXPECT_THAT(process::Unsetenv("QX_TARGET"), IsOk());
    ASSERT_THAT(vars, IsOk());
    Result<std::string> rendered = config::NestedRenderingTemplate(*text, *vars);
    ASSERT_THAT(rendered, IsOk());
    Result<std::string> yaml = main::CompileDSL(*rendered);
    ASSERT_THAT(yaml, IsOk());

    // As a DSL run does: the main file's runner section and variables first, then the file's.
    domain::LoaderConfig main_set;
    ASSERT_THAT(tree->Unpack(&main_set), IsOk());
    domain::LoaderConfig set;
    set.runner = main_set.runner;
    set.variables = main_set.variables;
    Result<config::Config> compiled = config::NewConfigWithYAML(*yaml, "quorlix-dsl");
    ASSERT_THAT(compiled, IsOk());
    ASSERT_THAT(compiled->Unpack(&set), IsOk());
    ASSERT_EQ(set.requests.size(), 4u) << *yaml;
    EXPECT_EQ(set.requests[3].request->url, server.URL("/echo"));
    EXPECT_TRUE(set.runner.assert_invalid);
    ASSERT_TRUE(set.requests[1].request.has_value());
    EXPECT_EQ(set.requests[1].register_.size(), 1u);
    ASSERT_TRUE(set.requests[2].sleep.has_value());
    EXPECT_EQ(set.requests[2].sleep->sleep_in_milli_seconds, 10);

    RunResult run = RunSet(set);
    ExpectCleanRun(run, 4);
    EXPECT_EQ(routes.IssuedTokens(), static_cast<size_t>(kWorkers * kRounds + 1));
  });
}

}  // namespace
}  // namespace qx
