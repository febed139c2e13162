// Configuration watching: file changes turned into callbacks, one at a time, each after a pause.
//
//   config::NotifyOnConfigChange([](const std::string& name, uint32_t op, const std::string&) {
//     if (op & (fswatch::kRemove | fswatch::kRename)) env->RefreshConfig();
//   });
//   config::EnableWatcher("config");        // inside runtime::Run
//   ...
//   config::StopWatchers();                 // at shutdown: nothing runs after it
//
// Contract:
//   - Each watched path has a forwarding task; one dispatcher task per process takes the
//     events from a queue of room kEventQueueSize (a full queue makes forwarders wait). Names
//     ending with "~" (editor backups) are skipped by the forwarder.
//   - The dispatcher skips a mode change and a name ending with none of the valid extensions
//     (".yml", ".yaml", ".tpl" until SetValidExtension), waits EventPause() (kDefaultEventPause
//     unless SetEventPause changed it), then calls the path's callbacks, then every change
//     callback, then, for a ".yml"/".yaml" file that exists, loads it (LoadFile) and calls the
//     section callbacks of each top-level section it has with the section seen before (none
//     the first time) and the new one.
//   - A failure while one event is handled (an unrecoverable error raised by a callback, a
//     file that cannot be loaded) is logged at warn or error level; the dispatcher goes on with
//     the next event.
//   - StopWatchers closes every notifier and the queue; no callback starts after it returns, and
//     events that arrive later are dropped. A later AddPathToWatch starts over (a new Run).
//   - When the kernel drops change notices (its queue overflowed), the lost changes are logged
//     at warn level and the watch goes on with the next ones.
//   - Callbacks run on the dispatcher task; they may block (a reload does).
//
// Process-wide state (watch.cpp): the watch table, the change and section callbacks, the valid
// extensions, the pause and the event queue, behind one lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/config/config.h"
#include "platform/fswatch/fswatch.h"
#include "platform/runtime/time.h"

namespace qx::config {

inline constexpr runtime::Duration kDefaultEventPause = std::chrono::seconds(2);
inline constexpr size_t kEventQueueSize = 10;

// A path's callback: the file name and the operations (fswatch::Op bits).
using PathCallback = std::function<void(const std::string& name, uint32_t op)>;
// A process-wide change callback: name, operations and the previous name of a rename.
using ChangeCallback =
    std::function<void(const std::string& name, uint32_t op, const std::string& old_name)>;
// A section callback: the sub-tree seen before (none the first time) and the new one.
using SectionCallback = std::function<void(const std::optional<Config>& before, const Config& now)>;

// The pause before each event is handled.
void SetEventPause(runtime::Duration pause);
runtime::Duration EventPause();

// Watches `path` with the logging callback when it exists ("enable watcher on path: %v"),
// else logs "path: %v not exists, skip watcher" (both debug).
void EnableWatcher(std::string_view path);
// Adds `callback` to the path's watch, making the watch (and the dispatcher) when new. A
// notifier that cannot be made or a path that cannot be added is logged at error level.
void AddPathToWatch(std::string_view path, PathCallback callback);
void NotifyOnConfigChange(ChangeCallback callback);
void AddSectionCallback(std::string section, SectionCallback callback);
// Replaces the valid extensions.
void SetValidExtension(std::vector<std::string> extensions);
void StopWatchers();

}  // namespace qx::config
