#include "platform/fswatch/fswatch.h"

#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/runtime/errors.h"

namespace qx::fswatch {

const Error kErrOverflow = NewError("the kernel dropped file-change events");

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_DELETE_SELF |
                           IN_MOVED_FROM | IN_MOVE_SELF | IN_ATTRIB;
// Rename sources kept for pairing with their destinations; the kernel reports both halves
// back to back, so a few are plenty. The oldest goes first when the bound is reached.
constexpr size_t kMaxPendingMoves = 64;

uint32_t OpsOf(uint32_t mask) {
  uint32_t op = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) op |= kCreate;
  if (mask & IN_MODIFY) op |= kWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) op |= kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) op |= kRename;
  if (mask & IN_ATTRIB) op |= kChmod;
  return op;
}

Error SysError(std::string_view what, std::string_view path, int err) {
  return NewError(std::string(what) + " " + std::string(path) + ": " + std::strerror(err));
}

std::string Join(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

std::string Event::OpText() const {
  static constexpr std::pair<uint32_t, std::string_view> kNames[] = {{kCreate, "CREATE"},
                                                                     {kWrite, "WRITE"},
                                                                     {kRemove, "REMOVE"},
                                                                     {kRename, "RENAME"},
                                                                     {kChmod, "CHMOD"}};
  std::string out;
  for (const auto& [bit, text] : kNames) {
    if (!(op & bit)) continue;
    if (!out.empty()) out += "|";
    out += text;
  }
  return out;
}

std::string Event::String() const { return "\"" + name + "\": " + OpText(); }

Result<std::unique_ptr<Watcher>> Watcher::New() {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return SysError("inotify_init1", "", errno);
  QX_ASSIGN_OR_RETURN(runtime::PollFd pfd, runtime::PollFd::Open(fd));
  return std::unique_ptr<Watcher>(new Watcher(std::move(pfd)));
}

Watcher::~Watcher() {
  if (fd_.valid()) (void)fd_.Close();
}

Error Watcher::Add(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return SysError("watch", p, errno);
  bool is_dir = S_ISDIR(st.st_mode);
  std::string dir = p;
  std::string name;
  if (!is_dir) {
    size_t slash = p.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    name = slash == std::string::npos ? p : p.substr(slash + 1);
  }
  QX_RETURN_IF_ERROR(fd_.Begin());
  int wd = inotify_add_watch(fd_.fd(), dir.c_str(), kMask);
  int err = errno;
  fd_.End();
  if (wd < 0) return SysError("watch", p, err);
  std::lock_guard lock(mu_);
  Dir& d = dirs_[wd];
  if (d.path.empty()) d.path = dir;
  if (is_dir) {
    d.whole = true;
    d.path = dir;
  } else {
    d.files.insert(name);
    d.given[name] = p;
  }
  return Error();
}

void Watcher::Parse(const char* data, size_t n) {
  std::lock_guard lock(mu_);
  size_t off = 0;
  while (off + sizeof(inotify_event) <= n) {
    inotify_event ie;
    std::memcpy(&ie, data + off, sizeof ie);
    const char* name_ptr = data + off + sizeof(inotify_event);
    off += sizeof(inotify_event) + ie.len;
    if (ie.mask & IN_Q_OVERFLOW) {
      overflow_ = true;
      continue;
    }
    auto it = dirs_.find(ie.wd);
    if (it == dirs_.end()) continue;
    Dir& d = it->second;
    if (ie.mask & IN_IGNORED) {
      dirs_.erase(it);
      continue;
    }
    Event ev;
    ev.op = OpsOf(ie.mask);
    if (ev.op == 0) continue;
    std::string_view entry(name_ptr, ie.len == 0 ? 0 : strnlen(name_ptr, ie.len));
    if (entry.empty()) {
      // The watched directory itself.
      if (!d.whole) continue;
      ev.name = d.path;
    } else if (d.whole) {
      ev.name = Join(d.path, entry);
    } else if (auto g = d.given.find(std::string(entry)); g != d.given.end()) {
      ev.name = g->second;
    }
    // The two halves of a rename are paired for every name of a watched directory, watched or
    // not: a watched file may be the source or the destination. The destination's half takes
    // the source's entry out whether it is watched or not; a source whose destination never
    // comes (moved out of every watched directory) is pushed out by the bound.
    if (ie.mask & IN_MOVED_FROM) {
      if (moved_from_.size() >= kMaxPendingMoves) moved_from_.erase(moved_from_.begin());
      moved_from_[ie.cookie] = ev.name.empty() ? Join(d.path, entry) : ev.name;
    }
    if (ie.mask & IN_MOVED_TO) {
      auto m = moved_from_.find(ie.cookie);
      if (m != moved_from_.end()) {
        ev.old_name = std::move(m->second);
        moved_from_.erase(m);
      }
    }
    if (ev.name.empty()) continue;  // not a watched file
    pending_.push_back(std::move(ev));
  }
}

Result<Event> Watcher::Next() {
  alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (overflow_) {
        overflow_ = false;
        return kErrOverflow;
      }
      if (!pending_.empty()) {
        Event ev = std::move(pending_.front());
        pending_.pop_front();
        return ev;
      }
    }
    Result<size_t> n = fd_.Read(std::span<char>(buf, sizeof buf), runtime::kNoDeadline);
    if (!n) return n.error();
    if (*n == 0) return runtime::kErrClosed;
    Parse(buf, *n);
  }
}

Error Watcher::Close() { return fd_.Close(); }

size_t Watcher::PendingRenames() {
  std::lock_guard lock(mu_);
  return moved_from_.size();
}

}  // namespace qx::fswatch
