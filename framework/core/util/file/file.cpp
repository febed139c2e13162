#include "framework/core/util/file/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/unique_fd.h"

namespace qx::util::file {

std::string ErrnoReason(int errno_value) {
  char buf[256];
  std::string r = strerror_r(errno_value, buf, sizeof(buf));  // the GNU form returns the text
  // The system's messages are lower case: "no such file or directory".
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z')) {
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  }
  return r;
}

namespace {

std::string_view BaseOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

Error PathError(std::string_view op, std::string_view path, int errno_value) {
  std::string msg;
  msg.append(op).append(" ").append(path).append(": ").append(ErrnoReason(errno_value));
  return NewError(std::move(msg), Error(), errno_value);
}

Error WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return PathError("write", path, n < 0 ? errno : EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

std::chrono::system_clock::time_point FileInfo::ModTime() const {
  auto d = std::chrono::seconds(st_.st_mtim.tv_sec) + std::chrono::nanoseconds(st_.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
}

Result<FileInfo> Stat(std::string_view path) {
  std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return PathError("stat", path, errno);
  size_t slash = p.find_last_not_of('/');
  std::string trimmed = slash == std::string::npos ? "/" : p.substr(0, slash + 1);
  size_t base = trimmed.rfind('/');
  std::string name =
      base == std::string::npos || trimmed == "/" ? trimmed : trimmed.substr(base + 1);
  return FileInfo(std::move(name), st);
}

Error SafeFileRotate(std::string_view path, std::string_view new_path) {
  std::string to(path), from(new_path);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int e = errno;
    return NewError("rename " + from + " " + to + ": " + ErrnoReason(e), Error(), e);
  }
  return SyncParent(path);
}

Error SyncParent(std::string_view path) {
  std::string dir = ParentOf(path);
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return Error();
  if (::fsync(fd.Get()) != 0) return PathError("sync", dir, errno);
  return Error();
}

Error MkdirAll(std::string_view dir, mode_t mode) {
  std::string path(dir);
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) == 0 || errno == EEXIST) continue;
    return PathError("mkdir", prefix, errno);
  }
  // An existing entry that is not a directory is caught here rather than by the next open.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathError("mkdir", path, errno);
  if (!S_ISDIR(st.st_mode)) return PathError("mkdir", path, ENOTDIR);
  return Error();
}

Error WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode) {
  std::string tmp = ParentOf(path) + "/." + std::string(BaseOf(path)) + ".XXXXXX";
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.Valid()) return PathError("open", tmp, errno);
  Error err;
  if (::fchmod(fd.Get(), mode) != 0) err = PathError("chmod", tmp, errno);
  if (!err) err = WriteAll(fd.Get(), data, tmp);
  if (!err && ::fsync(fd.Get()) != 0) err = PathError("sync", tmp, errno);
  if (fd.Close() != 0 && !err) err = PathError("close", tmp, errno);
  if (!err) err = SafeFileRotate(path, tmp);
  // A failed rename leaves the temporary file behind; a failed directory sync does not.
  if (err && ::access(tmp.c_str(), F_OK) == 0) ::unlink(tmp.c_str());
  return err;
}

void RemoveAtomicTemporaries(std::string_view path) {
  const std::string dir = ParentOf(path);
  const std::string prefix = "." + std::string(BaseOf(path)) + ".";
  constexpr size_t kRandomLen = 6;  // the XXXXXX of WriteFileAtomic's mkostemp template
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() != prefix.size() + kRandomLen || !name.starts_with(prefix)) continue;
    bool random_tail = true;
    for (char c : name.substr(prefix.size())) {
      random_tail = random_tail &&
                    ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    }
    if (random_tail) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace qx::util::file
