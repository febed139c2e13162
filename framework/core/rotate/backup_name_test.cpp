#include "framework/core/rotate/backup_name.h"

#include <gtest/gtest.h>

namespace qx::rotate {
namespace {

using namespace std::chrono;

// 2024-05-01T10:20:30.123Z
const WallTime kT =
    sys_days{year{2024} / 5 / 1} + hours(10) + minutes(20) + seconds(30) + milliseconds(123);

TEST(BackupPatternTest, SplitsThePath) {
  struct Case {
    std::string_view filename, dir, prefix, ext;
  } cases[] = {
      {"/var/log/q/quorlix.log", "/var/log/q", "quorlix-", ".log"},
      {"quorlix.log", ".", "quorlix-", ".log"},
      {"/quorlix", "/", "quorlix-", ""},
      {"logs/a.b.txt", "logs", "a.b-", ".txt"},
  };
  for (const Case& c : cases) {
    BackupPattern p = BackupPattern::Of(c.filename);
    EXPECT_EQ(p.dir, c.dir) << c.filename;
    EXPECT_EQ(p.prefix, c.prefix) << c.filename;
    EXPECT_EQ(p.ext, c.ext) << c.filename;
  }
}

TEST(BackupPatternTest, NameCarriesTheUtcStampWithMilliseconds) {
  BackupPattern p = BackupPattern::Of("/logs/quorlix.log");
  EXPECT_EQ(p.Name(kT, false), "/logs/quorlix-2024-05-01T10-20-30.123.log");
  EXPECT_EQ(p.Name(sys_days{year{2024} / 1 / 2}, false),
            "/logs/quorlix-2024-01-02T00-00-00.000.log");
  EXPECT_EQ(BackupPattern::Of("/quorlix").Name(kT, false), "/quorlix-2024-05-01T10-20-30.123");
}

TEST(BackupPatternTest, StampOfReadsOnlyValidBackupNames) {
  BackupPattern p = BackupPattern::Of("/logs/quorlix.log");
  struct Case {
    std::string_view name;
    bool valid;
  } cases[] = {
      {"quorlix-2024-05-01T10-20-30.123.log", true},
      {"quorlix-2024-05-01T10-20-30.123.log.gz", true},
      {"quorlix.log", false},
      {"quorlix-2024-05-01T10-20-30.log", false},      // no milliseconds
      {"quorlix-2024-13-01T10-20-30.123.log", false},  // month 13
      {"quorlix-2024-02-30T10-20-30.123.log", false},  // 30 February
      {"quorlix-2024-05-01 10-20-30.123.log", false},  // blank for T
      {"quorlix-2024-05-01T10-20-30.123.txt", false},  // other extension
      {"quorlix-2024-05-01T10-20-30.123.log.bz2", false},
      {"other-2024-05-01T10-20-30.123.log", false},  // other prefix
      {"quorlix-2024-05-01T10-20-3x.123.log", false},
      {"quorlix-x2024-05-01T10-20-30.123.log", false},
  };
  for (const Case& c : cases) {
    std::optional<WallTime> t = p.StampOf(c.name);
    EXPECT_EQ(t.has_value(), c.valid) << c.name;
    if (t) {
      EXPECT_EQ(*t, kT) << c.name;
    }
  }
}

}  // namespace
}  // namespace qx::rotate
