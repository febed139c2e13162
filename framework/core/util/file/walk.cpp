#include "framework/core/util/file/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/core/util/file/file.h"

namespace qx::util::file {

namespace {

std::string JoinName(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace

Result<std::vector<DirEntry>> ReadDir(std::string_view dir) {
  const std::string path(dir);
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return PathError("open", dir, errno);
  const int fd = ::dirfd(d);
  std::vector<DirEntry> out;
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = std::string(name);
    entry.path = JoinName(dir, name);
    // The entry's own type first (links not followed); a link is looked through only to
    // tell whether it names a regular file.
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_dir = S_ISDIR(st.st_mode);
      entry.is_link = S_ISLNK(st.st_mode);
      entry.is_regular = S_ISREG(st.st_mode);
      if (entry.is_link && ::fstatat(fd, e->d_name, &st, 0) == 0) {
        entry.is_regular = S_ISREG(st.st_mode);
      }
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  if (err != 0) return PathError("read", dir, err);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Error Walk(std::string_view root, const std::function<void(const DirEntry&)>& visit) {
  Result<std::vector<DirEntry>> top = ReadDir(root);
  if (!top) return top.error();
  struct Level {
    std::vector<DirEntry> entries;
    size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back({std::move(*top)});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& e = level.entries[level.next++];
    if (!e.is_dir) {
      visit(e);
      continue;
    }
    Result<std::vector<DirEntry>> sub = ReadDir(e.path);
    if (!sub) {
      if (sub.error().Code() == EACCES) continue;
      return sub.error();
    }
    stack.push_back({std::move(*sub)});  // `level` and `e` are not used past this point
  }
  return Error();
}

}  // namespace qx::util::file
