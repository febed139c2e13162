// One pass of the mill: pruning and compressing the backups of a rotating log file.
#pragma once

#include <string>

#include "framework/core/rotate/backup_name.h"
#include "platform/base/error.h"

namespace qx::rotate {

// What the mill keeps of a log file's backups.
struct MillSettings {
  std::string filename;   // the log file
  int max_age_days = 0;   // backups older than this are removed; 0: no age limit
  int max_backups = 0;    // at most this many backups are kept; 0: no count limit
  bool compress = false;  // backups are gzip-compressed
};

// Lists the backups of settings.filename (files of its directory whose names carry a valid
// time stamp, plain or ".gz") and the temporary files of their compressions (a ".gz" name and
// kCompressTempSuffix); every other file is left alone. Removes the backups beyond
// max_backups counted from the newest (a backup present plain and compressed counts once) and
// those older than `now` minus max_age_days; removes each temporary file whose plain backup
// no longer exists (a compression cut short that nothing will start over); then compresses
// the remaining plain backups. Every removal and compression is tried; the first error is
// returned. A directory that cannot be read ends the pass at once with "can't read log file
// directory: %s". Blocks on file I/O.
Error RunMillPass(const MillSettings& settings, WallTime now);

}  // namespace qx::rotate
