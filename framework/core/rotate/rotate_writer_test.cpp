#include "framework/core/rotate/rotate_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/core/rotate/rotate_test_files.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::rotate {
namespace {

using ::qx::testing::IsOk;
using qx::testing::TempDir;
using test_files::Gunzip;
using test_files::ListDir;

constexpr size_t kLimit = kMegabyte;  // MaxFileSize 1

RotateOptions Options(const TempDir& dir) {
  RotateOptions o;
  o.Filename = dir.Path("quorlix.log");
  o.MaxFileSize = 1;
  return o;
}

// The backups in the directory (every name but the log file's).
std::vector<std::string> Backups(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& n : ListDir(dir.path())) {
    if (n != "quorlix.log") out.push_back(n);
  }
  return out;
}

TEST(RotateWriterTest, ExactFitStaysThenOneByteMoreRotates) {
  TempDir dir;
  RotateWriter w(Options(dir));
  ASSERT_EQ(w.max_bytes(), static_cast<int64_t>(kLimit));
  const std::string head(kLimit - 10, 'a');
  ASSERT_EQ(w.Write(head).value(), head.size());
  ASSERT_EQ(w.Write("bbbbbbbbbb").value(), 10u);
  EXPECT_TRUE(Backups(dir).empty());
  EXPECT_EQ(dir.Read("quorlix.log").size(), kLimit);

  ASSERT_EQ(w.Write("c").value(), 1u);
  auto backups = Backups(dir);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(BackupPattern::Of(w.filename()).StampOf(backups[0])) << backups[0];
  EXPECT_EQ(dir.Read(backups[0]), head + "bbbbbbbbbb");
  EXPECT_EQ(dir.Read("quorlix.log"), "c");
  ASSERT_THAT(w.Close(), IsOk());
}

TEST(RotateWriterTest, BackupStampComesFromTheRuntimeClock) {
  TempDir dir;
  runtime::VirtualClock clock;
  clock.Advance(std::chrono::hours(30) + std::chrono::milliseconds(250));
  RotateWriter w(Options(dir));
  ASSERT_TRUE(w.Write(std::string(kLimit, 'a')));
  ASSERT_TRUE(w.Write("b"));
  const std::string want = BackupPattern::Of(w.filename())
                               .Name(runtime::kVirtualWallStart + std::chrono::hours(30) +
                                         std::chrono::milliseconds(250),
                                     false);
  EXPECT_EQ(Backups(dir), std::vector<std::string>{want.substr(want.rfind('/') + 1)});
  ASSERT_THAT(w.Close(), IsOk());
}

TEST(RotateWriterTest, OversizeWriteFailsAndWritesNothing) {
  TempDir dir;
  RotateWriter w(Options(dir));
  auto r = w.Write(std::string(kLimit + 1, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "write length 1048577 exceeds maximum file size 1048576");
  EXPECT_TRUE(ListDir(dir.path()).empty());

  // Of several arrays, the ones before the oversize one are written.
  const std::string big(kLimit + 1, 'x');
  const std::string_view arrays[] = {"one\n", big, "two\n"};
  ASSERT_FALSE(w.WriteBytesArray(arrays));
  EXPECT_EQ(dir.Read("quorlix.log"), "one\n");
}

TEST(RotateWriterTest, FirstWriteAppendsToASmallFileAndRotatesAFullOne) {
  TempDir dir;
  {
    dir.Write("quorlix.log", "earlier\n");
    RotateWriter w(Options(dir));
    ASSERT_TRUE(w.Write("later\n"));
    EXPECT_EQ(dir.Read("quorlix.log"), "earlier\nlater\n");
    EXPECT_TRUE(Backups(dir).empty());
  }
  {
    // Size plus the write reaches the limit exactly: the old file becomes a backup.
    const std::string old(kLimit - 4, 'o');
    dir.Write("quorlix.log", old);
    ::chmod(dir.Path("quorlix.log").c_str(), 0640);
    RotateWriter w(Options(dir));
    ASSERT_TRUE(w.Write("new\n"));
    auto backups = Backups(dir);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(dir.Read(backups[0]), old);
    EXPECT_EQ(dir.Read("quorlix.log"), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path("quorlix.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the new file keeps the old one's mode
  }
}

TEST(RotateWriterTest, RotationsInOneMillisecondLoseNoBackup) {
  TempDir dir;
  RotateWriter w(Options(dir));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(w.Write("line " + std::to_string(i) + "\n"));
    ASSERT_THAT(w.Rotate(), IsOk());
  }
  std::multiset<std::string> contents;
  for (const auto& b : Backups(dir)) contents.insert(dir.Read(b));
  EXPECT_EQ(contents, (std::multiset<std::string>{"line 0\n", "line 1\n", "line 2\n", "line 3\n",
                                                  "line 4\n"}));
}

TEST(RotateWriterTest, MakesTheDirectoriesOfANewFile) {
  TempDir dir;
  RotateOptions o = Options(dir);
  o.Filename = dir.Path("a/b/quorlix.log");
  RotateWriter w(o);
  ASSERT_TRUE(w.Write("x"));
  EXPECT_EQ(dir.Read("a/b/quorlix.log"), "x");
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path("a/b/quorlix.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RotateWriterTest, WriteAfterCloseReopensTheFile) {
  TempDir dir;
  RotateWriter w(Options(dir));
  ASSERT_TRUE(w.Write("a"));
  ASSERT_THAT(w.Close(), IsOk());
  ASSERT_THAT(w.Close(), IsOk());
  ASSERT_TRUE(w.Write("b"));
  EXPECT_EQ(dir.Read("quorlix.log"), "ab");
}

// The mill task compresses and prunes in the background. Eleven rotations with ten backups
// kept leave ten compressed backups holding the ten latest files.
TEST(RotateWriterTest, MillCompressesAndKeepsTenOfElevenBackups) {
  TempDir dir;
  RotateOptions o = Options(dir);
  o.Compress = true;
  o.MaxRotationCount = 10;
  runtime::Run([&] {
    RotateWriter w(o);
    for (int i = 0; i <= 11; ++i) {
      ASSERT_TRUE(w.Write("file " + std::to_string(i) + "\n"));
      if (i < 11) {
        ASSERT_THAT(w.Rotate(), IsOk());
      }
    }
    // Wait (bounded) until the mill has caught up: ten .gz backups and no plain one.
    auto settled = [&] {
      auto b = Backups(dir);
      return b.size() == 10 &&
             std::all_of(b.begin(), b.end(), [](const auto& n) { return n.ends_with(".gz"); });
    };
    for (int i = 0; i < 5000 && !settled(); ++i) runtime::Sleep(std::chrono::milliseconds(1));
    ASSERT_TRUE(settled()) << ::testing::PrintToString(Backups(dir));
    std::multiset<std::string> contents;
    for (const auto& b : Backups(dir)) contents.insert(Gunzip(dir.Path(b)));
    std::multiset<std::string> want;
    for (int i = 1; i <= 10; ++i) want.insert("file " + std::to_string(i) + "\n");
    EXPECT_EQ(contents, want);
    EXPECT_EQ(dir.Read("quorlix.log"), "file 11\n");
    ASSERT_THAT(w.Close(), IsOk());
  });
}

}  // namespace
}  // namespace qx::rotate
