// Setting up the process's logger from the `log` section.
//
//   config::LoggingConfig cfg = sys.log;
//   logger::SetLogging(&cfg, env.GetAppLowercaseName(), *env.GetLogDir());
//   ...
//   logger::Flush();   // the shutdown path: every queued line is written
//
// SetLogging installs on the platform logger (platform/log):
// - the line formatter of `format` (the default line "[MM-DD HH:MM:SS] [INF] [file:line] msg"
//   when empty), with the extra verb EscapedMsg. A pattern that does not parse is reported on
//   the standard output in one line and the default line is used;
// - receivers, each filtering by its own level: "console" (the standard output, at `level`),
//   "file" unless `disable_file_output` (the rotating file <log dir>/<app>.log at `level`:
//   compressed backups, at most 10 of them, 100 MB each; "app" for an empty name, "./log" for
//   an empty directory; the file's writer is closed by the rotate package's shutdown callback,
//   not by a later SetLogging) and, with `realtime`, the websocket receiver at `push_log_level`;
// - the logger's own level: the lowest of the receivers' levels, so that a line no receiver
//   keeps costs the caller no formatting.
// Level words follow ResolveLevel (level.h): an unknown word logs everything and is warned of.
// SetLogging writes the defaults ("info" levels, "*" patterns) into the given record and
// keeps a copy as the current configuration.
//
// Process-wide state of this package (set_logging.cpp): the current configuration under a
// reader/writer lock and the push handler.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/config/system_config.h"
#include "framework/core/logging/logger/receivers.h"
#include "platform/log/pattern.h"

namespace qx::logging::logger {

// The default line pattern.
inline constexpr std::string_view kDefaultFormat = log::kDefaultPattern;
// The rotating file's settings.
inline constexpr int kMaxBackups = 10;
inline constexpr int kMaxFileSizeMB = 100;

// Raises qx::Panic("empty logging config") for a null config.
void SetLogging(config::LoggingConfig* config, std::string_view app_name, std::string_view log_dir);

// The path of the log file SetLogging writes.
std::string LogFilePath(std::string_view app_name, std::string_view log_dir);

// The configuration last installed (a copy).
config::LoggingConfig CurrentConfig();

// The handler of the websocket receiver for the next SetLogging (none at start).
void SetPushHandler(PushHandler handler);

// Writes every queued line and flushes the receivers.
void Flush();

}  // namespace qx::logging::logger
