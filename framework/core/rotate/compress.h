// Gzip compression of one finished log backup.
#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace qx::rotate {

// Compresses `src` into `dst` (gzip, default level), giving `dst` the source's permissions and
// owner, then removes `src`. Blocks on file I/O: call it off the runtime's processors.
// Errors: "failed to open log file: %v", "failed to stat log file: %v", "failed to chown
// compressed log file: %v", "failed to open compressed log file: %v"; any failure after `dst`
// was created removes `dst` (no partial ".gz" is left) and reads "failed to compress log
// file: %v" around its cause. `src` stays in place on every failure.
Error CompressLogFile(std::string_view src, std::string_view dst);

}  // namespace qx::rotate
