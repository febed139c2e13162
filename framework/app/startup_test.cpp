// The start-up of a program built on the framework, in a process of its own: this binary links
// the framework's static libraries the way the program does, so what the start-up registers
// here is what the program holds (a registration in an object file that nothing refers to
// would be dropped by the linker and missing from both).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "framework/app/app.h"
#include "framework/core/orm/orm.h"
#include "framework/core/pipeline/pool.h"
#include "framework/core/pipeline/pool_registry.h"
#include "platform/flag/command_line.h"
#include "platform/process/child.h"
#include "platform/process/environ.h"
#include "tests/testing/temp_dir.h"

namespace qx::framework {
namespace {

constexpr const char* kChildMarker = "QX_STARTUP_TEST_CHILD";

// The child's side: starts the application and prints what the start-up made, then shuts down.
TEST(StartupChild, Body) {
  if (process::GetenvOr(kChildMarker) != "1") GTEST_SKIP() << "runs only as the started child";
  char name[] = "startup";
  char* argv[] = {name, nullptr};
  flag::SetProcessArgs(1, argv);
  AppPtr app = NewApp("startup", "a start-up test", "1.0.0", "00000001",
                      "0123456789abcdef0123456789abcdef01234567", "2026-01-01T00:00:00Z",
                      "2028-12-31T23:59:59Z", "", "");
  app->IgnoreMainConfigMissing();
  app->Main(nullptr, [&] {
    std::string schemas = "schemas:";
    for (const orm::Schema& s : orm::Schemas()) schemas += " " + s.entry.Key;
    std::shared_ptr<pipeline::Pool> pool = pipeline::DefaultPool();
    std::printf("%s\npool: %d %d\n", schemas.c_str(), pool ? pool->Cap() : 0,
                pool ? pool->Running() : -1);
    std::fflush(stdout);
    app->Shutdown();
  });
}

// At start the program's own registries hold the stored-record schemas in order, and the
// process-wide worker pool exists, idle, with the largest capacity.
TEST(Startup, RegistersTheSchemasAndMakesTheProcessPool) {
  qx::testing::TempDir dir;
  std::vector<std::string> env = process::Environ();
  env.push_back(std::string(kChildMarker) + "=1");
  env.push_back("SILENT_GREETINGS=1");
  Result<process::Output> out =
      process::Run({.argv = {"/proc/self/exe", "--gtest_filter=StartupChild.Body"},
                    .env = env,
                    .dir = dir.path()});
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_TRUE(out->status.Success()) << out->status.String() << "\n" << out->output;
  EXPECT_NE(out->output.find("\nschemas: audit-logs principals-cache external_permission\n"),
            std::string::npos)
      << out->output;
  EXPECT_NE(out->output.find("\npool: 2147483647 0\n"), std::string::npos) << out->output;
}

}  // namespace
}  // namespace qx::framework
