#include "framework/core/rotate/rotate_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/core/errors/errors.h"
#include "framework/core/util/file/file.h"
#include "platform/format/format.h"
#include "platform/process/environ.h"
#include "platform/runtime/blocking.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/time.h"

namespace qx::rotate {

namespace {

namespace file = util::file;

// Wall time of backup stamps and of the age limit, from the runtime's clock so that tests
// can move it.
WallTime WallNow() { return runtime::WallNow(); }

// The file of a writer made without a name: "<program>-rotated.log" in the temporary
// directory.
std::string DefaultFilename() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  std::string_view exe = n > 0 ? std::string_view(buf, static_cast<size_t>(n)) : "quorlix";
  size_t slash = exe.rfind('/');
  if (slash != std::string_view::npos) exe.remove_prefix(slash + 1);
  std::string dir = process::GetenvOr("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir.push_back('/');
  return dir + std::string(exe) + "-rotated.log";
}

MillSettings MillOf(const RotateOptions& o) {
  MillSettings m;
  m.filename = o.Filename.empty() ? DefaultFilename() : o.Filename;
  m.max_age_days = o.MaxFileAge;
  m.max_backups = o.MaxRotationCount;
  m.compress = o.Compress;
  return m;
}

// Creates `dir` and its missing parents with mode 0755.
Error MakeDirs(const std::string& dir) {
  if (dir.empty()) return Error();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : file::PathError("mkdir", dir, ENOTDIR);
  }
  size_t slash = dir.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : dir.rfind('/', slash);
  if (slash != std::string::npos && slash > 0) QX_RETURN_IF_ERROR(MakeDirs(dir.substr(0, slash)));
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return file::PathError("mkdir", dir, errno);
  }
  return Error();
}

}  // namespace

RotateWriter::RotateWriter(RotateOptions options)
    : options_(std::move(options)),
      mill_(MillOf(options_)),
      max_bytes_((options_.MaxFileSize == 0 ? kDefaultMaxFileSize : options_.MaxFileSize) *
                 kMegabyte) {}

RotateWriter::~RotateWriter() {
  mill_ch_.Close();
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> RotateWriter::Write(std::span<const char> data) {
  std::string_view one(data.data(), data.size());
  return WriteBytesArray(std::span<const std::string_view>(&one, 1));
}

Result<size_t> RotateWriter::WriteBytesArray(std::span<const std::string_view> arrays) {
  std::lock_guard lock(mu_);
  size_t total = 0;
  for (std::string_view a : arrays) {
    QX_RETURN_IF_ERROR(WriteOneLocked(a));
    total += a.size();
  }
  return total;
}

Error RotateWriter::WriteOneLocked(std::string_view data) {
  const auto len = static_cast<int64_t>(data.size());
  if (len > max_bytes_) {
    return errors::Errorf("write length %d exceeds maximum file size %d", len, max_bytes_);
  }
  if (fd_ < 0) QX_RETURN_IF_ERROR(OpenExistingOrNewLocked(data.size()));
  if (size_ + len > max_bytes_) QX_RETURN_IF_ERROR(RotateLocked());
  if (Error err = file::WriteAll(fd_, data, mill_.filename)) {
    // What reached the file before the failure still counts against the limit.
    struct stat st {};
    if (::fstat(fd_, &st) == 0) size_ = st.st_size;
    return err;
  }
  size_ += len;
  return Error();
}

Error RotateWriter::OpenExistingOrNewLocked(size_t len) {
  WakeMillLocked();
  struct stat st {};
  if (::stat(mill_.filename.c_str(), &st) != 0) {
    if (errno == ENOENT) return OpenNewLocked();
    return errors::Errorf("error getting log file info: %s",
                          file::PathError("stat", mill_.filename, errno));
  }
  if (st.st_size + static_cast<int64_t>(len) >= max_bytes_) return RotateLocked();
  int fd = ::open(mill_.filename.c_str(), O_APPEND | O_WRONLY | O_CLOEXEC);
  if (fd < 0) return OpenNewLocked();
  fd_ = fd;
  size_ = st.st_size;
  return Error();
}

std::string RotateWriter::FreeBackupNameLocked() const {
  const BackupPattern pattern = BackupPattern::Of(mill_.filename);
  WallTime t = WallNow();
  std::string name = pattern.Name(t, options_.LocalTime);
  for (int i = 0; i < 1000; ++i) {
    std::string gz = name + std::string(kCompressSuffix);
    if (::access(name.c_str(), F_OK) != 0 && ::access(gz.c_str(), F_OK) != 0) break;
    t += std::chrono::milliseconds(1);
    name = pattern.Name(t, options_.LocalTime);
  }
  return name;
}

Error RotateWriter::OpenNewLocked() {
  const std::string& path = mill_.filename;
  if (Error err = MakeDirs(BackupPattern::Of(path).dir)) {
    return errors::Errorf("can't make directories for new logfile: %s", err);
  }
  mode_t mode = 0600;
  struct stat old {};
  bool had_old = ::stat(path.c_str(), &old) == 0;
  if (had_old) {
    mode = old.st_mode & 07777;
    std::string backup = FreeBackupNameLocked();
    if (::rename(path.c_str(), backup.c_str()) != 0) {
      return errors::Errorf("can't rename log file: %s", file::PathError("rename", path, errno));
    }
  }
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    return errors::Errorf("can't open new logfile: %s", file::PathError("open", path, errno));
  }
  if (had_old && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // The new file keeps the old one's owner where the process may give it; where it may not,
    // logging goes on in a file of its own.
    (void)::fchown(fd, old.st_uid, old.st_gid);
  }
  fd_ = fd;
  size_ = 0;
  return Error();
}

Error RotateWriter::CloseFileLocked() {
  if (fd_ < 0) return Error();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return file::PathError("close", mill_.filename, errno);
  return Error();
}

Error RotateWriter::RotateLocked() {
  QX_RETURN_IF_ERROR(CloseFileLocked());
  QX_RETURN_IF_ERROR(OpenNewLocked());
  WakeMillLocked();
  return Error();
}

Error RotateWriter::Rotate() {
  std::lock_guard lock(mu_);
  return RotateLocked();
}

Error RotateWriter::Close() {
  std::lock_guard lock(mu_);
  if (!closed_) {
    closed_ = true;
    mill_ch_.Close();
  }
  return CloseFileLocked();
}

void RotateWriter::WakeMillLocked() {
  if (closed_) return;
  if (!mill_alive_->load() && runtime::Running()) {
    mill_alive_->store(true);
    try {
      runtime::Spawn([settings = mill_, ch = mill_ch_, alive = mill_alive_] {
        struct Alive {
          std::atomic<bool>* flag;
          ~Alive() { flag->store(false); }
        } guard{alive.get()};
        while (ch.Recv()) {
          (void)runtime::Blocking([&] { return RunMillPass(settings, WallNow()); });
        }
      });
    } catch (const Panic&) {
      // The Run ended between the check and the start: the next wake-up tries again.
      mill_alive_->store(false);
    }
  }
  (void)mill_ch_.TrySend(true);
}

}  // namespace qx::rotate
