#include "framework/core/util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "framework/core/util/file/file.h"
#include "platform/base/unique_fd.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::util {

const Error kErrFileNotExist = NewError("file does not exist");
const Error kErrLineTooLong = NewError("line too long");

namespace {

using file::PathError;
using file::WriteAll;

Result<size_t> PutContent(std::string_view path, std::string_view bytes, mode_t mode,
                          bool force_mode) {
  std::string p(path);
  UniqueFd f(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!f.Valid()) return PathError("open", path, errno);
  if (force_mode && ::fchmod(f.Get(), mode) != 0) return PathError("chmod", path, errno);
  if (Error err = WriteAll(f.Get(), bytes, path)) return err;
  if (f.Close() != 0) return PathError("close", path, errno);
  return bytes.size();
}

}  // namespace

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) {
      bool ends = out.back() == '/';
      bool begins = !part.empty() && part.front() == '/';
      if (ends && begins) {
        part.remove_prefix(1);
      } else if (!ends && !begins) {
        out.push_back('/');
      }
    }
    out.append(part);
  }
  return out;
}

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out = JoinPath({std::string_view(out), std::string_view(p)});
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof(buf)) == nullptr) return PathError("getwd", ".", errno);
  return CleanPath(JoinPath({std::string_view(buf), path}));
}

bool FileExists(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

bool IsFile(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsFileWithinFolder(std::string_view file, std::string_view folder) {
  Result<std::string> f = AbsPath(file);
  if (!f) throw Panic(f.error());
  Result<std::string> d = AbsPath(folder);
  if (!d) throw Panic(d.error());
  if (*f == *d) return true;
  if (!f->starts_with(*d)) return false;
  return d->back() == '/' || (*f)[d->size()] == '/';
}

std::string TryGetFileAbsPath(std::string_view path, bool allow_missing) {
  std::vector<std::string> tried;
  if (!path.empty() && path.front() == '/') {
    if (FileExists(path)) return std::string(path);
    tried.emplace_back(path);
  } else {
    Result<std::string> abs = AbsPath(path);
    if (abs) {
      if (FileExists(*abs)) return *abs;
      tried.push_back(*abs);
    }
    std::string dir = ExecutableDir();
    if (!dir.empty()) {
      std::string near_exe = JoinPath({std::string_view(dir), path});
      if (FileExists(near_exe)) return near_exe;
      tried.push_back(near_exe);
    }
  }
  if (allow_missing) return std::string(path);
  std::string list = "[";
  for (size_t i = 0; i < tried.size(); ++i) {
    if (i > 0) list += ' ';
    list += tried[i];
  }
  list += ']';
  throw Panic(format::Sprintf("failed to absolutize path '%s', tried %s, but they do not exist",
                              path, list));
}

Result<std::string> FileGetContent(std::string_view path) {
  const std::string p(path);
  // Only a regular file has an end to read to: a device such as /dev/zero never ends, a FIFO
  // waits for a writer, a directory holds no bytes. The status is taken before the open, so
  // that no device is opened at all.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kErrFileNotExist;
  // O_NONBLOCK: an entry swapped for a FIFO after the status was taken must not hold the
  // open; a regular file's reads ignore the flag.
  UniqueFd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!f.Valid()) {
    if (errno == ENOENT) return kErrFileNotExist;
    return PathError("open", path, errno);
  }
  if (::fstat(f.Get(), &st) != 0) return PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return kErrFileNotExist;
  std::string out;
  try {
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(f.Get(), buf, sizeof(buf));
      if (n < 0) {
        if (errno == EINTR) continue;
        return PathError("read", path, errno);
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    // A file larger than memory: an error for the caller to show.
    return PathError("read", path, ENOMEM);
  } catch (const std::length_error&) {
    return PathError("read", path, ENOMEM);
  }
  return out;
}

Result<std::vector<std::string>> FileGetLines(std::string_view path) {
  std::string p(path);
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(p.c_str(), "rb"), &std::fclose);
  if (!f) {
    Error err = PathError("open", path, errno);
    throw Panic(err);
  }
  std::vector<std::string> lines;
  std::string line;
  bool pending = false;  // a line has begun
  auto too_long = [&] {
    return format::Errorf("%s: line %d: %w", path, static_cast<int64_t>(lines.size() + 1),
                          kErrLineTooLong);
  };
  try {
    // One "\r" more than the limit is allowed while a line is read: it is dropped at its end.
    constexpr size_t kReadLimit = kMaxLineBytes + 1;
    char buf[65536];
    for (;;) {
      size_t n = std::fread(buf, 1, sizeof(buf), f.get());
      if (n == 0) {
        if (std::ferror(f.get())) return PathError("read", path, errno);
        break;
      }
      std::string_view chunk(buf, n);
      while (!chunk.empty()) {
        size_t nl = chunk.find('\n');
        std::string_view piece = chunk.substr(0, nl);
        if (line.size() + piece.size() > kReadLimit) return too_long();
        line.append(piece);
        pending = true;
        if (nl == std::string_view::npos) break;
        chunk.remove_prefix(nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLineBytes) return too_long();
        lines.push_back(std::move(line));
        line.clear();
        pending = false;
      }
    }
    if (pending) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kMaxLineBytes) return too_long();
      lines.push_back(std::move(line));
    }
  } catch (const std::bad_alloc&) {
    // A file without end (a device, a pipe) or larger than memory: an error for the caller
    // to show, made once the lines read are let go.
    std::vector<std::string>().swap(lines);
    return PathError("read", path, ENOMEM);
  } catch (const std::length_error&) {
    std::vector<std::string>().swap(lines);
    return PathError("read", path, ENOMEM);
  }
  return lines;
}

Result<size_t> FilePutContent(std::string_view path, std::string_view text) {
  return PutContent(path, text, 0666, false);
}

Result<size_t> FilePutContentWithByte(std::string_view path, std::string_view bytes) {
  return PutContent(path, bytes, 0666, false);
}

Result<size_t> FilePutSecretContent(std::string_view path, std::string_view bytes) {
  return PutContent(path, bytes, 0600, true);
}

Result<int64_t> CopyFile(std::string_view src, std::string_view dst) {
  UniqueFd in(::open(std::string(src).c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) {
    Error err = PathError("open", src, errno);
    log::Errorf("%s", err);
    return err;
  }
  // A new copy is readable by no one the source is not: a copy of a file kept private (a
  // configuration file holding secrets) must not be left readable by everybody.
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return PathError("stat", src, errno);
  UniqueFd out(::open(std::string(dst).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      st.st_mode & 0777));
  if (!out.Valid()) {
    Error err = PathError("open", dst, errno);
    log::Errorf("%s", err);
    return err;
  }
  int64_t total = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.Get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", src, errno);
    }
    if (n == 0) break;
    if (Error err = WriteAll(out.Get(), std::string_view(buf, static_cast<size_t>(n)), dst)) {
      return err;
    }
    total += n;
  }
  if (out.Close() != 0) return PathError("close", dst, errno);
  return total;
}

Error FileDelete(std::string_view path) {
  if (::unlink(std::string(path).c_str()) != 0) return PathError("remove", path, errno);
  return Error();
}

Error Rename(std::string_view from, std::string_view to) {
  if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) {
    int e = errno;
    return NewError(format::Sprintf("rename %s %s: %s", from, to, file::ErrnoReason(e)), Error(),
                    e);
  }
  return Error();
}

}  // namespace qx::util
