// Gzip compression of one finished log backup.
#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace qx::rotate {

// What the compressed file is called while it is written: `dst` and this suffix. The name is
// no backup's, so the mill never takes a cut file for one.
inline constexpr std::string_view kCompressTempSuffix = ".tmp";

// Compresses `src` into `dst` (gzip, default level), giving `dst` the source's permissions and
// owner, then removes `src`. The data is written to `dst` + kCompressTempSuffix, synced and
// renamed to `dst` only when complete, so `dst` never exists cut short, even when the process
// ends part way (the next call truncates a temporary file left so and starts over). Blocks on
// file I/O: call it off the runtime's processors.
// Errors: "failed to open log file: %v", "failed to stat log file: %v", "failed to chown
// compressed log file: %v", "failed to open compressed log file: %v" (the temporary file); any
// failure after the temporary file was created removes it and reads "failed to compress log
// file: %v" around its cause. `src` stays in place on every failure.
Error CompressLogFile(std::string_view src, std::string_view dst);

}  // namespace qx::rotate
