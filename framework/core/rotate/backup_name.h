// Names of the backups of a rotating log file.
//
// The log file "dir/quorlix.log" has backups "dir/quorlix-2024-05-01T10-20-30.123.log": the
// base name without its extension, "-", a time stamp (year-month-day "T" hour-minute-second
// "." milliseconds) and the extension; a compressed backup adds ".gz".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qx::rotate {

using WallTime = std::chrono::system_clock::time_point;

// The ".gz" suffix of a compressed backup.
inline constexpr std::string_view kCompressSuffix = ".gz";

// The parts of a log file's path that its backup names are made of.
struct BackupPattern {
  std::string dir;     // the file's directory ("." when the path has none)
  std::string prefix;  // the base name without its extension, then "-"
  std::string ext;     // the extension with its point, or empty

  static BackupPattern Of(std::string_view filename);

  // The full path of the backup made at `t`, written in UTC or in local time.
  std::string Name(WallTime t, bool local_time) const;
  // The time stamp of a backup's base name (plain or compressed), read as UTC; nullopt when
  // the name is not a backup name of this pattern.
  std::optional<WallTime> StampOf(std::string_view base_name) const;
};

}  // namespace qx::rotate
