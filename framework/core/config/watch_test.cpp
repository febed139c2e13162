#include "framework/core/config/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/core/util/strings.h"
#include "platform/log/level.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/log_capture.h"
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

// The kernel keeps a bounded queue of change notices; a burst while the dispatcher is busy
// overflows it. The changes made after that must still be seen.
TEST(Watch, GoesOnAfterTheKernelDroppedChanges) {
  TempDir d;
  int max_queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  runtime::Run([&] {
    runtime::Chan<std::string> seen(64);
    runtime::Chan<bool> entered(1), gate(1);
    bool held = false;
    SetEventPause(1ms);
    AddPathToWatch(d.path(), [&](const std::string& name, uint32_t) {
      if (!held && util::SuffixStr(name, "first.yml")) {  // hold the dispatcher once
        held = true;
        entered.TrySend(true);
        (void)gate.Recv();
      }
      seen.TrySend(name);
    });
    Write(d.Path("first.yml"), "a: 1\n");
    ASSERT_TRUE(entered.Recv(runtime::Now() + 10s));
    // While the dispatcher waits, the forwarder fills the queue and stops reading, so the
    // kernel's queue overflows. A create and a delete per name: never merged by the kernel.
    std::string spam = d.Path("spam.txt");
    for (int i = 0; i < max_queued; i++) {
      int fd = ::open(spam.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
      ASSERT_EQ(::unlink(spam.c_str()), 0);
    }
    gate.TrySend(true);
    // Until the backlog is read, new changes are dropped by the kernel too: change the file
    // again until one is seen, or give up.
    bool later_seen = false;
    for (int i = 0; i < 100 && !later_seen; i++) {
      Write(d.Path("later.yml"), "a: " + std::to_string(i) + "\n");
      for (Result<std::string> got = seen.Recv(runtime::Now() + 200ms); got && !later_seen;
           got = seen.Recv(runtime::Now() + 200ms)) {
        later_seen = *got == d.Path("later.yml");
      }
    }
    EXPECT_TRUE(later_seen);
    StopWatchers();
  });
}

// EnableWatcher passes over a path that does not exist: no watch is added (which would log
// "enable watcher on path", or an error from the notifier), only the skip is logged.
TEST(Watch, MissingPathIsNotWatched) {
  TempDir d;
  qx::testing::LogCapture logs(log::Level::kDebug);
  runtime::Run([&] {
    EnableWatcher(d.Path("missing"));
    StopWatchers();  // nothing to stop: harmless
  });
  EXPECT_EQ(logs.Messages(),
            std::vector<std::string>{"path: " + d.Path("missing") + " not exists, skip watcher"});
}

}  // namespace
}  // namespace qx::config
