#include "platform/fswatch/fswatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/runtime/errors.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/matchers.h"

namespace qx::fswatch {
namespace {

using ::qx::testing::IsOk;

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qx_fswatch_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string Path(const std::string& rel) const { return path_ + "/" + rel; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Runs body inside the runtime with a guard that closes the watcher if the body hangs; the
// watcher outlives the guard.
template <class F>
void WithWatcher(F body) {
  runtime::Run([&] {
    Result<std::unique_ptr<Watcher>> w = Watcher::New();
    ASSERT_TRUE(w) << w.error().Message();
    Watcher* raw = w->get();
    runtime::Event stop;
    runtime::Event exited;
    runtime::Spawn([&] {
      if (!stop.Wait(runtime::Now() + std::chrono::seconds(10))) (void)raw->Close();
      exited.Set();
    });
    body(*raw);
    stop.Set();
    exited.Wait();
  });
}

TEST(Watcher, DirectoryReportsEachOperation) {
  TempDir d;
  WithWatcher([&](Watcher& w) {
    ASSERT_THAT(w.Add(d.path()), IsOk());
    std::string a = d.Path("a.yml");
    Write(a, "x: 1\n");
    Result<Event> ev = w.Next();
    ASSERT_TRUE(ev) << ev.error().Message();
    EXPECT_EQ(ev->name, a);
    EXPECT_TRUE(ev->op & kCreate) << ev->String();
    ev = w.Next();  // the content written
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->op & kWrite) << ev->String();

    ASSERT_EQ(::chmod(a.c_str(), 0600), 0);
    ev = w.Next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->op, uint32_t{kChmod});

    std::string b = d.Path("b.yml");
    fs::rename(a, b);
    ev = w.Next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->op, uint32_t{kRename});
    EXPECT_EQ(ev->name, a);
    ev = w.Next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->op, uint32_t{kCreate});
    EXPECT_EQ(ev->name, b);
    EXPECT_EQ(ev->old_name, a);

    fs::remove(b);
    ev = w.Next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->op, uint32_t{kRemove});
    EXPECT_EQ(ev->String(), "\"" + b + "\": REMOVE");
  });
}

TEST(Watcher, FileWatchSurvivesReplacementAndIgnoresSiblings) {
  TempDir d;
  std::string main = d.Path("main.yml");
  Write(main, "a: 1\n");
  WithWatcher([&](Watcher& w) {
    ASSERT_THAT(w.Add(main), IsOk());
    Write(d.Path("other.yml"), "b: 1\n");  // a sibling: not reported
    // An editor's save: a new file renamed over the watched one.
    Write(d.Path("main.yml.new"), "a: 2\n");
    fs::rename(d.Path("main.yml.new"), main);
    Result<Event> ev = w.Next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->name, main);
    EXPECT_TRUE(ev->op & kCreate) << ev->String();
    EXPECT_EQ(ev->old_name, d.Path("main.yml.new"));
    // Still watched after the replacement.
    Write(main, "a: 3\n");
    ev = w.Next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->name, main);
    EXPECT_TRUE(ev->op & kWrite) << ev->String();
  });
}

TEST(Watcher, CloseWakesAParkedReader) {
  TempDir d;
  WithWatcher([&](Watcher& w) {
    ASSERT_THAT(w.Add(d.path()), IsOk());
    runtime::Event closed;
    runtime::Spawn([&w, &closed] {
      runtime::Yield();
      EXPECT_THAT(w.Close(), IsOk());
      closed.Set();
    });
    Result<Event> ev = w.Next();
    closed.Wait();
    ASSERT_FALSE(ev);
    EXPECT_EQ(ev.error(), runtime::kErrClosed);
    EXPECT_TRUE(w.Add(d.path()));  // closed: nothing more can be watched
  });
}

TEST(Watcher, MissingPathFails) {
  TempDir d;
  WithWatcher([&](Watcher& w) {
    Error err = w.Add(d.Path("missing"));
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("No such file"), std::string_view::npos) << err.Message();
  });
}

// Renames of names nobody watches, beside a watched file: a scratch file renamed into place
// (both halves seen) leaves nothing behind, and sources moved out of every watched directory
// (the destination's half never comes) are held only up to the bound.
TEST(Watcher, UnwatchedRenamesKeepNothing) {
  TempDir d;
  TempDir outside;
  std::string main = d.Path("main.yml");
  Write(main, "a: 1\n");
  WithWatcher([&](Watcher& w) {
    ASSERT_THAT(w.Add(main), IsOk());
    // Every event before a change of the watched file's mode has been read once that change
    // is (one record each, unlike a write).
    auto sync = [&](mode_t mode) {
      ASSERT_EQ(::chmod(main.c_str(), mode), 0);
      for (;;) {
        Result<Event> ev = w.Next();
        ASSERT_TRUE(ev) << ev.error().Message();
        if (ev->name == main && (ev->op & kChmod)) return;
      }
    };
    for (int i = 0; i < 500; ++i) {
      Write(d.Path("f.tmp"), "x");
      fs::rename(d.Path("f.tmp"), d.Path("f"));
    }
    sync(0600);
    EXPECT_EQ(w.PendingRenames(), 0u);

    for (int i = 0; i < 200; ++i) {
      Write(d.Path("g"), "x");
      fs::rename(d.Path("g"), outside.Path("g" + std::to_string(i)));
    }
    sync(0644);
    EXPECT_EQ(w.PendingRenames(), 64u);

    // Pairing still works for the watched file.
    Write(d.Path("main.yml.new"), "a: 4\n");
    fs::rename(d.Path("main.yml.new"), main);
    Result<Event> ev = w.Next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->name, main);
    EXPECT_EQ(ev->old_name, d.Path("main.yml.new"));
  });
}

}  // namespace
}  // namespace qx::fswatch
