#include "framework/core/util/file/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::util::file {
namespace {

using ::qx::testing::IsOk;
using qx::testing::TempDir;

// "name" for a regular entry, "name@" for a link to one, "name~" for any other entry.
std::string Show(const DirEntry& e, std::string_view root) {
  std::string rel = e.path.substr(root.size() + 1);
  if (e.is_regular) return e.is_link ? rel + "@" : rel;
  return rel + "~";
}

// A tree with every kind of entry a walk meets, and links back up that a walk following
// them would visit the same files through again and again (until the system's ELOOP).
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("b.yml", "b");
    dir_.Write("a/x.yml", "x");
    dir_.Write("a/deep/y.yml", "y");
    dir_.Write("c", "c");
    ASSERT_EQ(::symlink(".", dir_.Path("loop").c_str()), 0);
    ASSERT_EQ(::symlink("..", dir_.Path("a/up").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.path().c_str(), dir_.Path("out").c_str()), 0);
    ASSERT_EQ(::symlink("b.yml", dir_.Path("to_b.yml").c_str()), 0);
    ASSERT_EQ(::symlink("missing", dir_.Path("broken").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir_.Path("fifo").c_str(), 0600), 0);
    outside_.Write("z.yml", "z");
  }
  TempDir outside_;
  TempDir dir_;
};

TEST_F(WalkTest, VisitsEachFileOnceInNameOrderWithoutEnteringLinks) {
  std::vector<std::string> seen;
  ASSERT_THAT(Walk(dir_.path(), [&](const DirEntry& e) { seen.push_back(Show(e, dir_.path())); }),
              IsOk());
  const std::vector<std::string> want = {"a/deep/y.yml", "a/up~",    "a/x.yml", "b.yml",
                                         "broken~",      "c",        "fifo~",   "loop~",
                                         "out~",         "to_b.yml@"};
  EXPECT_EQ(seen, want);

  // A root given with a trailing slash gives the same paths.
  std::vector<std::string> paths;
  ASSERT_THAT(Walk(dir_.path() + "/a/", [&](const DirEntry& e) { paths.push_back(e.path); }),
              IsOk());
  EXPECT_EQ(paths, (std::vector<std::string>{dir_.Path("a/deep/y.yml"), dir_.Path("a/up"),
                                             dir_.Path("a/x.yml")}));
}

TEST_F(WalkTest, ReadDirListsOneLevelWithTheEntriesOwnTypes) {
  Result<std::vector<DirEntry>> list = ReadDir(dir_.path());
  ASSERT_TRUE(list.has_value()) << list.error().Message();
  std::vector<std::string> names;
  for (const DirEntry& e : *list) {
    names.push_back(e.name + (e.is_dir ? "/" : ""));
    if (e.name == "loop" || e.name == "out") {
      EXPECT_TRUE(e.is_link && !e.is_dir) << e.name;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a/", "b.yml", "broken", "c", "fifo", "loop", "out",
                                             "to_b.yml"}));
}

TEST(WalkErrorTest, MissingRootAndFileRootFailWithTheirErrno) {
  TempDir dir;
  Error err = Walk(dir.Path("missing"), [](const DirEntry&) { ADD_FAILURE(); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + dir.Path("missing") + ": no such file or directory");
  EXPECT_EQ(err.Code(), ENOENT);
  dir.Write("f", "");
  Result<std::vector<DirEntry>> list = ReadDir(dir.Path("f"));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().Code(), ENOTDIR);
}

}  // namespace
}  // namespace qx::util::file
