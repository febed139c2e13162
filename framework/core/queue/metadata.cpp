#include "framework/core/queue/metadata.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "framework/core/queue/queue.h"
#include "framework/core/util/file/file.h"
#include "framework/core/util/files.h"

namespace qx::queue {

namespace {

// Process-wide state of this file: the metadata lock.
std::mutex& MetadataLock() {
  static std::mutex* mu = new std::mutex();  // lives until the process ends
  return *mu;
}

Error WriteSynced(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return util::file::PathError("open", path, errno);
  Error err = util::file::WriteAll(fd, data, path);
  if (!err && ::fsync(fd) != 0) err = util::file::PathError("sync", path, errno);
  if (::close(fd) != 0 && !err) err = util::file::PathError("close", path, errno);
  return err;
}

}  // namespace

Error PersistQueueMetadataTo(const std::string& path) {
  std::lock_guard lock(MetadataLock());
  std::string data = GetAllConfigBytes();
  if (util::FileExists(path)) {
    Result<int64_t> copied = util::CopyFile(path, path + ".bak");
    if (!copied) return copied.error();
  }
  std::string tmp = path + ".tmp";
  if (Error err = WriteSynced(tmp, data)) {
    IgnoreError(util::FileDelete(tmp));  // the failure above is the one to report
    return err;
  }
  if (Error err = util::file::SafeFileRotate(path, tmp)) {
    IgnoreError(util::FileDelete(tmp));  // the rename failure is the one to report
    return err;
  }
  return Error();
}

}  // namespace qx::queue
