#include "framework/core/rotate/mill.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "framework/core/errors/errors.h"
#include "framework/core/rotate/compress.h"
#include "framework/core/util/file/file.h"
#include "platform/format/format.h"

namespace qx::rotate {

namespace {

struct Backup {
  std::string name;  // base name
  WallTime stamp;
};

// The plain backup whose compression writes the temporary file `name` (its ".gz" name and
// kCompressTempSuffix), or empty when `name` is no such file of this pattern.
std::string_view SourceOfTemporary(const BackupPattern& pattern, std::string_view name) {
  if (!name.ends_with(kCompressTempSuffix)) return {};
  name.remove_suffix(kCompressTempSuffix.size());
  if (!name.ends_with(kCompressSuffix) || !pattern.StampOf(name)) return {};
  name.remove_suffix(kCompressSuffix.size());
  return name;
}

struct Listing {
  std::vector<Backup> backups;           // newest first
  std::vector<std::string> temporaries;  // compressions' temporary files, base names
};

Result<Listing> ListBackups(const BackupPattern& pattern) {
  DIR* dir = ::opendir(pattern.dir.c_str());
  if (dir == nullptr) {
    return errors::Errorf("can't read log file directory: %s",
                          util::file::PathError("open", pattern.dir, errno));
  }
  Listing out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    std::optional<WallTime> stamp = pattern.StampOf(name);
    const bool temporary = !stamp && !SourceOfTemporary(pattern, name).empty();
    if (!stamp && !temporary) continue;
    struct stat st {};
    std::string path = pattern.dir + "/" + std::string(name);
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (temporary) {
      out.temporaries.emplace_back(name);
    } else {
      out.backups.push_back({std::string(name), *stamp});
    }
  }
  ::closedir(dir);
  // Newest first; equal stamps in name order, so that the result does not depend on the
  // directory's own order.
  std::sort(out.backups.begin(), out.backups.end(), [](const Backup& a, const Backup& b) {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.name < b.name;
  });
  return out;
}

std::string_view WithoutGz(std::string_view name) {
  if (name.ends_with(kCompressSuffix)) name.remove_suffix(kCompressSuffix.size());
  return name;
}

}  // namespace

Error RunMillPass(const MillSettings& s, WallTime now) {
  if (s.max_backups <= 0 && s.max_age_days <= 0 && !s.compress) return Error();
  const BackupPattern pattern = BackupPattern::Of(s.filename);
  auto listed = ListBackups(pattern);
  if (!listed) return listed.error();
  std::vector<Backup> keep = std::move(listed->backups);
  std::vector<Backup> doomed;

  if (s.max_backups > 0 && static_cast<size_t>(s.max_backups) < keep.size()) {
    std::set<std::string_view> seen;
    std::vector<Backup> kept;
    for (Backup& b : keep) {
      seen.insert(WithoutGz(b.name));
      (seen.size() > static_cast<size_t>(s.max_backups) ? doomed : kept).push_back(b);
    }
    keep = std::move(kept);
  }
  if (s.max_age_days > 0) {
    const WallTime cutoff = now - std::chrono::hours(24) * s.max_age_days;
    std::vector<Backup> kept;
    for (Backup& b : keep) (b.stamp < cutoff ? doomed : kept).push_back(std::move(b));
    keep = std::move(kept);
  }

  Error first;
  for (const Backup& b : doomed) {
    std::string path = pattern.dir + "/" + b.name;
    if (::remove(path.c_str()) != 0 && errno != ENOENT && !first) {
      first = util::file::PathError("remove", path, errno);
    }
  }
  // A compression cut short leaves its temporary file, which the next compression of the same
  // backup starts over. Once that backup is gone (pruned before it was compressed again, or
  // compressed meanwhile) nothing writes the file again: it goes. One whose backup is still
  // there is left to that compression.
  for (const std::string& name : listed->temporaries) {
    const std::string source = pattern.dir + "/" + std::string(SourceOfTemporary(pattern, name));
    struct stat st {};
    if (::lstat(source.c_str(), &st) == 0 || errno != ENOENT) continue;
    std::string path = pattern.dir + "/" + name;
    if (::remove(path.c_str()) != 0 && errno != ENOENT && !first) {
      first = util::file::PathError("remove", path, errno);
    }
  }
  if (s.compress) {
    for (const Backup& b : keep) {
      if (b.name.ends_with(kCompressSuffix)) continue;
      std::string src = pattern.dir + "/" + b.name;
      Error err = CompressLogFile(src, src + std::string(kCompressSuffix));
      if (err && !first) first = err;
    }
  }
  return first;
}

}  // namespace qx::rotate
