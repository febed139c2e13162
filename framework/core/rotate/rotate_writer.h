// RotateWriter: a log file that never grows past a size limit.
//
//   RotateOptions o;
//   o.Filename = "/var/log/q/quorlix.log";
//   o.MaxRotationCount = 10;
//   o.Compress = true;
//   RotateWriter w(o);
//   w.Write("a line\n");   // opens or creates the file on first use
//
// - A write that would take the file past the limit first renames it to a backup (see
//   backup_name.h; time stamp in UTC unless LocalTime) and starts a new file, so each file
//   holds whole writes. A single write longer than the limit fails with "write length %d
//   exceeds maximum file size %d" and writes nothing.
// - At the first write an existing file is appended to, unless its size plus the write
//   reaches the limit: then it becomes a backup first.
// - The mill, a runtime task per writer started at the first write, prunes and compresses
//   backups (mill.h) off the write path. It is woken through a queue with room for one wake-up
//   (more wake-ups while one is pending are dropped) at every open and rotation; its pass runs
//   on the blocking pool. Writes outside a runtime::Run leave the wake-up pending for the next
//   write inside one. Its errors are dropped.
// - A backup name already taken (two rotations within one millisecond) moves the new
//   backup's stamp on by a millisecond until the name is free, so no backup is overwritten.
// - Close is the final close: it ends the mill and closes the file. A write after it opens
//   the file again (without a mill).
// - Concurrency: every operation takes the writer's mutex; the mill touches only backups.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/rotate/mill.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/io/io.h"
#include "platform/runtime/chan.h"

namespace qx::rotate {

// One megabyte of MaxFileSize.
inline constexpr int64_t kMegabyte = 1048576;
// The limit when MaxFileSize is 0, in megabytes.
inline constexpr int kDefaultMaxFileSize = 100;

struct RotateOptions {
  // The log file; empty: "<program name>-rotated.log" in the temporary directory.
  std::string Filename;
  int MaxFileSize = 0;       // megabytes per file; 0: kDefaultMaxFileSize
  int MaxFileAge = 0;        // days a backup is kept; 0: no age limit
  int MaxRotationCount = 0;  // backups kept; 0: no count limit
  bool LocalTime = false;    // backup stamps in local time instead of UTC
  bool Compress = false;     // gzip backups
};

class RotateWriter final : public io::Writer {
 public:
  explicit RotateWriter(RotateOptions options);
  ~RotateWriter() override;
  RotateWriter(const RotateWriter&) = delete;
  RotateWriter& operator=(const RotateWriter&) = delete;

  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> data) override;
  // Writes each array in turn as Write does; the total, or the first error (arrays before it
  // were written).
  Result<size_t> WriteBytesArray(std::span<const std::string_view> arrays);
  // Starts a new file now; the current one becomes a backup.
  Error Rotate();
  // The final close (see above).
  Error Close();

  const RotateOptions& options() const { return options_; }
  // The file written (Filename, or its replacement when empty).
  const std::string& filename() const { return mill_.filename; }
  // The size limit in bytes.
  int64_t max_bytes() const { return max_bytes_; }

 private:
  Error WriteOneLocked(std::string_view data);
  Error OpenExistingOrNewLocked(size_t len);
  Error OpenNewLocked();
  Error RotateLocked();
  Error CloseFileLocked();
  void WakeMillLocked();
  std::string FreeBackupNameLocked() const;

  const RotateOptions options_;
  const MillSettings mill_;
  const int64_t max_bytes_;

  std::mutex mu_;
  int fd_ = -1;
  int64_t size_ = 0;
  bool closed_ = false;
  runtime::Chan<bool> mill_ch_{1};
  // True while a mill task is alive (it clears the flag when it ends, also when the end of a
  // Run unwinds it).
  std::shared_ptr<std::atomic<bool>> mill_alive_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qx::rotate
