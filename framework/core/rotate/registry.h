// The process's rotating log files, one writer per file name.
//
// Process-wide state of this package, all of it in registry.cpp: the map from file name to
// writer under one reader/writer lock, and whether Close has been registered as a shutdown
// callback. Writers live until the process ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/core/rotate/rotate_writer.h"

namespace qx::rotate {

// The writer registered under `filename`, made with these settings when there is none (an
// existing writer keeps its own settings). The first call registers Close as a shutdown
// callback of the global registry.
std::shared_ptr<RotateWriter> GetFileHandler(std::string_view filename, bool compress,
                                             int max_age_days, int max_backups, int max_size_mb);

// Closes every registered writer (the final close), logging "closing rotate writer: <name>"
// at trace level before each and a failure's text at error level.
void Close();

}  // namespace qx::rotate
