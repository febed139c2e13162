// The queue metadata file: every queue configuration, by name, as one JSON object.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace qx::queue {

// Writes GetAllConfigBytes() to the file at `path`, under the process-wide metadata lock.
// An existing file is first copied to "<path>.bak"; the new content goes to a temporary file
// beside it, is synced, and is renamed over the file (the directory synced too), so the file
// holds either its old or its whole new content, never a part. Any failure is given back and
// leaves the file as it was.
Error PersistQueueMetadataTo(const std::string& path);

}  // namespace qx::queue
