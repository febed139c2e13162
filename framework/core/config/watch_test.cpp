#include "framework/core/config/watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/runtime/chan.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/temp_dir.h"

namespace qx::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qx::testing::TempDir;

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// What the callbacks saw, as "path:<name>:<ops>" / "change:<name>:<ops>" lines.
runtime::Chan<std::string>* g_seen = nullptr;

std::string Next(const runtime::Chan<std::string>& seen) {
  Result<std::string> s = seen.Recv(runtime::Now() + 10s);
  return s ? *s : "<nothing: " + std::string(s.error().Message()) + ">";
}

std::string Ops(uint32_t op) { return fswatch::Event{"", op, {}}.OpText(); }

TEST(Watch, DispatchFiltersPausesAndSurvivesAFailingCallback) {
  TempDir d;
  std::string a = d.Path("a.yml");
  Write(a, "sec: {x: 1}\n");
  runtime::Run([&] {
    runtime::Chan<std::string> seen(64);
    g_seen = &seen;
    SetEventPause(20ms);
    static bool registered = false;
    if (!registered) {
      registered = true;
      NotifyOnConfigChange([](const std::string& name, uint32_t op, const std::string&) {
        if (g_seen) g_seen->TrySend("change:" + name + ":" + Ops(op));
        if (op & fswatch::kRemove) throw Panic("reload failed");
      });
    }
    AddSectionCallback("sec", [](const std::optional<Config>& before, const Config& now) {
      std::string b = before ? before->String("x", -1).value_or("?") : "none";
      if (g_seen) g_seen->TrySend("section:" + b + "->" + now.String("x", -1).value_or("?"));
    });
    AddPathToWatch(d.path(), [](const std::string& name, uint32_t op) {
      if (g_seen) g_seen->TrySend("path:" + name + ":" + Ops(op));
    });

    Write(d.Path("b.yml~"), "backup\n");     // skipped by the forwarder
    ASSERT_EQ(::chmod(a.c_str(), 0600), 0);  // a mode change: ignored
    Write(d.Path("notes.txt"), "text\n");    // not a valid extension
    fs::remove(a);                           // its change callback raises
    EXPECT_EQ(Next(seen), "path:" + a + ":REMOVE");
    EXPECT_EQ(Next(seen), "change:" + a + ":REMOVE");
    // The dispatcher goes on after the raise: a new file is handled and loaded.
    Write(d.Path("c.yml.tmp"), "sec: {x: 2}\n");
    fs::rename(d.Path("c.yml.tmp"), d.Path("c.yml"));
    EXPECT_EQ(Next(seen), "path:" + d.Path("c.yml") + ":CREATE");
    EXPECT_EQ(Next(seen), "change:" + d.Path("c.yml") + ":CREATE");
    EXPECT_EQ(Next(seen), "section:none->2");

    StopWatchers();
    Write(d.Path("c.yml"), "sec: {x: 3}\n");
    Result<std::string> late = seen.Recv(runtime::Now() + 200ms);
    EXPECT_FALSE(late) << *late;
    g_seen = nullptr;
  });
}

TEST(Watch, MissingPathIsNotWatched) {
  TempDir d;
  runtime::Run([&] {
    EnableWatcher(d.Path("missing"));
    StopWatchers();  // nothing to stop: harmless
  });
}

}  // namespace
}  // namespace qx::config
