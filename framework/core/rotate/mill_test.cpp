#include "framework/core/rotate/mill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "framework/core/rotate/compress.h"
#include "framework/core/rotate/rotate_test_files.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::rotate {
namespace {

using namespace std::chrono;
using ::qx::testing::IsOk;
using qx::testing::TempDir;
using test_files::Gunzip;
using test_files::ListDir;

const WallTime kBase = sys_days{year{2024} / 5 / 1};

// The base name of the backup made `minutes_after` kBase.
std::string Backup(int minutes_after, std::string_view suffix = "") {
  return BackupPattern::Of("quorlix.log").Name(kBase + minutes(minutes_after), false).substr(2) +
         std::string(suffix);
}

TEST(MillTest, KeepsTheNewestBackupsCountingPlainAndCompressedOnce) {
  TempDir dir;
  // Twelve distinct backups; the newest exists plain and compressed.
  for (int i = 0; i < 12; ++i) dir.Write(Backup(i), "b" + std::to_string(i));
  dir.Write(Backup(11, ".gz"), "not read");
  dir.Write("quorlix.log", "current");

  MillSettings s{dir.Path("quorlix.log"), 0, 10, false};
  ASSERT_THAT(RunMillPass(s, kBase + hours(1)), IsOk());

  std::set<std::string> want = {"quorlix.log", Backup(11, ".gz")};
  for (int i = 2; i < 12; ++i) want.insert(Backup(i));
  EXPECT_EQ(ListDir(dir.path()), want);
}

TEST(MillTest, RemovesBackupsOlderThanTheAgeLimit) {
  TempDir dir;
  dir.Write(Backup(0), "old");
  dir.Write(Backup(0, ".gz"), "old too");
  dir.Write(Backup(3 * 24 * 60), "new");
  MillSettings s{dir.Path("quorlix.log"), 2, 0, false};
  ASSERT_THAT(RunMillPass(s, kBase + hours(3 * 24 + 1)), IsOk());
  EXPECT_EQ(ListDir(dir.path()), std::set<std::string>{Backup(3 * 24 * 60)});
}

TEST(MillTest, CompressesPlainBackupsAndLeavesForeignFilesAlone) {
  TempDir dir;
  const std::set<std::string> foreign = {
      "notes.txt",
      "quorlix-bad.log",
      "quorlix-2024-13-01T00-00-00.000.log",
      "other-2024-05-01T00-00-00.000.log",
      "quorlix.log",
  };
  for (const auto& f : foreign) dir.Write(f, "foreign " + f);
  std::filesystem::create_directory(dir.Path(Backup(5)));  // a directory with a backup's name
  std::string content(100000, 'x');
  dir.Write(Backup(1), content);
  ::chmod(dir.Path(Backup(1)).c_str(), 0640);

  MillSettings s{dir.Path("quorlix.log"), 0, 1, true};
  ASSERT_THAT(RunMillPass(s, kBase), IsOk());

  std::set<std::string> want = foreign;
  want.insert(Backup(5));
  want.insert(Backup(1, ".gz"));
  EXPECT_EQ(ListDir(dir.path()), want);
  for (const auto& f : foreign) EXPECT_EQ(dir.Read(f), "foreign " + f);
  EXPECT_EQ(Gunzip(dir.Path(Backup(1, ".gz"))), content);
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path(Backup(1, ".gz")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A process that ends while it compresses leaves "<backup>.gz.tmp". Once the backup is gone
// (pruned, or compressed by a later pass) the temporary file is removed; while the backup is
// there it is left to the compression that starts it over. Look-alikes stay.
TEST(MillTest, RemovesTemporariesOfCompressionsCutShort) {
  TempDir dir;
  for (int i = 0; i < 4; ++i) dir.Write(Backup(i), "b" + std::to_string(i));
  const std::string tmp = std::string(kCompressSuffix) + std::string(kCompressTempSuffix);
  for (int i : {0, 1, 3, 5}) dir.Write(Backup(i, tmp), "cut");
  const std::set<std::string> foreign = {
      "quorlix.log.gz.tmp",
      "other-2024-05-01T00-00-00.000.log.gz.tmp",
      Backup(2, std::string(kCompressTempSuffix)),
      Backup(2, ".gz.tmp.tmp"),
  };
  for (const auto& f : foreign) dir.Write(f, "foreign");
  std::filesystem::create_directory(dir.Path(Backup(6, tmp)));

  // Backups 0 and 1 are pruned now, 5 was pruned before: their temporaries go; 3's stays.
  MillSettings s{dir.Path("quorlix.log"), 0, 2, false};
  ASSERT_THAT(RunMillPass(s, kBase + hours(1)), IsOk());
  std::set<std::string> want = foreign;
  want.insert({Backup(2), Backup(3), Backup(3, tmp), Backup(6, tmp)});
  EXPECT_EQ(ListDir(dir.path()), want);

  // Compressed: no temporary of a backup is left.
  s.compress = true;
  ASSERT_THAT(RunMillPass(s, kBase + hours(1)), IsOk());
  want = foreign;
  want.insert({Backup(2, ".gz"), Backup(3, ".gz"), Backup(6, tmp)});
  EXPECT_EQ(ListDir(dir.path()), want);
  EXPECT_EQ(Gunzip(dir.Path(Backup(3, ".gz"))), "b3");
}

TEST(MillTest, MissingDirectoryEndsThePass) {
  TempDir dir;
  MillSettings s{dir.Path("nowhere/quorlix.log"), 0, 1, true};
  Error err = RunMillPass(s, kBase);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("can't read log file directory: open ")) << err.Message();
}

// Bytes that do not compress, so the compressed file is about as large as the source.
std::string Noise(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(CompressTest, FailedCompressionLeavesThePlainBackupAndNoGz) {
  TempDir dir;
  const std::string src = dir.Path(Backup(1));
  const std::string content = Noise(256 * 1024);
  dir.Write(Backup(1), content);

  // Files may not grow past 4 KiB for the length of the call, so the compressed file's
  // writes fail part way (EFBIG instead of the signal).
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Error err = CompressLogFile(src, src + ".gz");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to compress log file: write ")) << err.Message();
  EXPECT_EQ(ListDir(dir.path()), std::set<std::string>{Backup(1)});
  EXPECT_EQ(dir.Read(Backup(1)), content);
}

TEST(CompressTest, OpenErrorsNameTheirStep) {
  TempDir dir;
  Error err = CompressLogFile(dir.Path("missing.log"), dir.Path("missing.log.gz"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to open log file: open ")) << err.Message();

  dir.Write("a.log", "a");
  std::filesystem::create_directory(dir.Path("a.log.gz.tmp"));
  err = CompressLogFile(dir.Path("a.log"), dir.Path("a.log.gz"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to open compressed log file: open "))
      << err.Message();
  EXPECT_EQ(dir.Read("a.log"), "a");

  // The final name cannot be taken: the temporary file goes, the backup stays.
  dir.Write("b.log", "b");
  std::filesystem::create_directory(dir.Path("b.log.gz"));
  std::filesystem::create_directory(dir.Path("b.log.gz/x"));
  err = CompressLogFile(dir.Path("b.log"), dir.Path("b.log.gz"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to compress log file: rename ")) << err.Message();
  EXPECT_EQ(dir.Read("b.log"), "b");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("b.log.gz.tmp")));
}

// A backup whose data is still coming (a pipe here): while the compressor is part way, the
// final name does not exist, so a process that ends at this point leaves the plain backup
// and no cut ".gz"; when the data is complete the ".gz" appears whole.
TEST(CompressTest, TheGzTakesItsNameOnlyWhenComplete) {
  TempDir dir;
  const std::string src = dir.Path(Backup(1));
  const std::string gz = src + ".gz";
  ASSERT_EQ(::mkfifo(src.c_str(), 0644), 0);
  Error err;
  std::thread compressor([&] { err = CompressLogFile(src, gz); });
  int w = ::open(src.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the compressor
  // However the test ends, the compressor sees the end of its data and is joined.
  struct Finish {
    int& w;
    std::thread& t;
    ~Finish() {
      if (w >= 0) ::close(w);
      if (t.joinable()) t.join();
    }
  } finish{w, compressor};
  ASSERT_GE(w, 0);
  const std::string content = Noise(1024 * 1024);
  const std::string_view first(content.data(), content.size() / 2);
  ASSERT_EQ(::write(w, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // Wait until compressed data has been written somewhere (bounded; this is a condition,
  // not a duration).
  auto written = [&] {
    std::error_code ec;
    return std::filesystem::file_size(gz, ec) > 0 ||
           std::filesystem::file_size(gz + ".tmp", ec) > 0;
  };
  for (int i = 0; i < 6000 && !written(); ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(written());
  EXPECT_FALSE(std::filesystem::exists(gz));

  const std::string_view rest(content.data() + first.size(), content.size() - first.size());
  ASSERT_EQ(::write(w, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(w);
  w = -1;
  compressor.join();
  ASSERT_THAT(err, IsOk()) << err.Message();
  EXPECT_EQ(ListDir(dir.path()), std::set<std::string>{Backup(1, ".gz")});
  EXPECT_EQ(Gunzip(gz), content);
}

}  // namespace
}  // namespace qx::rotate
