// File status with owner ids, and writes and renames that survive a crash.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::util::file {

// An operating-system error on a path: "<op> <path>: <reason>", e.g.
// "open /x/y: no such file or directory". The error's code is the errno value.
Error PathError(std::string_view op, std::string_view path, int errno_value);
// The lower-case reason text of an errno value ("no such file or directory").
std::string ErrnoReason(int errno_value);
// Writes all of `data` to the open descriptor, retrying interrupted and short writes; a
// failure is the PathError of "write" on `path` (a write that makes no progress is EIO).
Error WriteAll(int fd, std::string_view data, std::string_view path);

// The status of a file together with its owner's ids.
class FileInfo {
 public:
  FileInfo(std::string name, const struct stat& st) : name_(std::move(name)), st_(st) {}

  // The base name of the path.
  const std::string& Name() const { return name_; }
  int64_t Size() const { return st_.st_size; }
  // The permission and type bits (st_mode).
  uint32_t Mode() const { return st_.st_mode; }
  std::chrono::system_clock::time_point ModTime() const;
  bool IsDir() const { return S_ISDIR(st_.st_mode); }
  // The raw status.
  const struct stat& Sys() const { return st_; }
  // The owner's user and group ids. On this platform every status has them; the errors
  // "uid not implemented" / "gid not implemented" (with -1) exist for statuses without them.
  Result<int64_t> UID() const { return static_cast<int64_t>(st_.st_uid); }
  Result<int64_t> GID() const { return static_cast<int64_t>(st_.st_gid); }

 private:
  std::string name_;
  struct stat st_;
};

// The status of the path (following symbolic links).
Result<FileInfo> Stat(std::string_view path);

// Renames `new_path` over `path`; on success syncs the parent directory of `path` and returns
// that result. A failed rename returns the rename error and syncs nothing.
Error SafeFileRotate(std::string_view path, std::string_view new_path);

// Opens the parent directory of the path and syncs it to disk, so that a rename or a new
// entry in it survives a crash. A parent that cannot be opened is no error (nothing is done).
Error SyncParent(std::string_view path);

// Makes the directory and every missing parent with `mode` (before the process's mask). An
// existing directory is no error; the first other failure is the PathError of "mkdir".
Error MkdirAll(std::string_view dir, mode_t mode);

// Replaces the file at `path` with `data` so that a reader or a crash sees either the old
// content or the new one whole: the data goes to a new temporary file in the same directory
// (named "." + base name + "." + six random characters, so listings that skip hidden names
// never show it), which gets `mode`, is synced and renamed over `path`; then the directory is
// synced. On failure the temporary file is removed and `path` is left as it was. A crash
// during the write can leave the temporary file; RemoveAtomicTemporaries removes it.
Error WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode);

// Removes the temporary files that writes of `path` by WriteFileAtomic left beside it when
// they were cut short (the entries of its directory named "." + base name + "." + six
// letters or digits). Only for a path written by one writer at a time: a write in progress
// would lose its temporary file and fail. An entry that cannot be listed or removed stays.
void RemoveAtomicTemporaries(std::string_view path);

}  // namespace qx::util::file
