// The configuration files of the configurations directory as the manager sees them: listing,
// reading one file into a record, saving and deleting with timestamped backups.
//
//   QX_ASSIGN_OR_RETURN(common::ConfigList list, GetConfigs(/*with_contents=*/false,
//                                                           /*managed_only=*/false));
//   for (auto& [rel, f] : list.configs) ...              // rel: "a.yml", "sub/b.yml"
//   QX_RETURN_IF_ERROR(SaveConfig(f.name, f));           // markers written when f.managed
//   QX_RETURN_IF_ERROR(DeleteConfig("sub/b.yml"));
//
// Contract:
//   - Settings: every call reads the published Env (global::Env()) afresh: the directory is
//     `path.configs` (Env::GetConfigDir, made absolute), the main file Env::GetConfigFile, and
//     `configs.config_file_managed_by_default`, `configs.soft_delete` and
//     `configs.valid_config_extensions` come from its system configuration.
//   - Names: a file is named by its path relative to the configurations directory ("a.yml",
//     "sub/b.yml"); that is the key of ConfigList::configs and the `name` of its record, so a
//     record read here is saved back to the same place. For a file at the top level it is
//     the base name.
//   - Path validation (ValidateConfigPath) guards every read, save and delete: a base name
//     beginning with "." is kErrInvalidConfigFilename; with a non-empty extension list the
//     extension of the base name (from its last ".", empty without one) must contain one of
//     the entries, so "a.json5" and "x.yml~" pass and "x.yml.sh" and "Makefile" do not
//     ("invalid config file: <path>, only support: [.tpl .json .yml .yaml]"); the path must
//     lie below the directory, compared element by element after both are made absolute and
//     cleaned ("invalid config file: <path>, outside of path: <dir>"), so "../x.yml" and a
//     sibling "<dir>2/x.yml" are refused. A path holding a NUL byte is
//     kErrInvalidConfigFilename: the system would open its text only up to the NUL ("a\0.yml"
//     as "a"), not the path checked.
//   - Links: a save or delete acts in the real directory of its target: symbolic links on the
//     way to the target's folder are resolved, and a folder that then lies outside the real
//     configurations directory (or a link on the way that leads nowhere) is refused with the
//     outside-of-path text, before anything is made, moved or written. The target itself is
//     not followed: saving over a linked file replaces the link by a file of its own, deleting
//     one moves or removes the link; what it names is never written or removed.
//   - Saving never leaves a half-written file: the content goes to a temporary file beside the
//     target (its name begins with ".", so no listing shows it), is synced, and is renamed over
//     the target; the directory is synced after. Missing parent directories are made (0755). A
//     new file gets mode 0644, a replaced one keeps its mode.
//   - Backups: with `soft_delete` on, the content of a file about to be replaced or deleted is
//     kept under BackupPath(path, now) ("<path>.<milliseconds since the Unix epoch>.bak"): a
//     deleted file is renamed there; a replaced one is linked there first and stays in place
//     until the new content is renamed over it, so it never goes missing. A backup of the
//     same millisecond is replaced. A backup made before a failing write stays. IsBackupPath
//     recognises exactly these names, so backups this program did not write are never taken
//     for its own.
//   - Logging: saving logs "write config file: <path>" and deleting "delete config file: <path>"
//     at info level; file contents never reach the log.
//   - Concurrency: safe from any task; two saves of one file end with one of the two contents
//     whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/modules/configs/common/config_file.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::configs::config {

// A base name beginning with ".": "invalid config filename".
extern const Error kErrInvalidConfigFilename;

// Checks that `path` may be read or written as a configuration file of `dir` (rules above).
Error ValidateConfigPath(std::string_view dir, std::string_view path,
                         const std::vector<std::string>& extensions);

// The main file as `main` (readonly, unmanaged, version 0, no hash) and every readable, valid
// file below the configurations directory (walked recursively; invalid or unreadable entries
// are skipped) in `configs`, keyed by relative path. With `managed_only` the unmanaged files
// are left out; without `with_contents` every `content` is empty. A configurations directory
// that does not exist lists no files; one that cannot be read, and a main file that cannot be
// read, fail the listing with that error.
Result<common::ConfigList> GetConfigs(bool with_contents, bool managed_only);

// Validates `path` against `dir`, reads the file and builds its record: `name` the path
// relative to `dir`, `location` the absolute path, `content`, `updated` (mtime in seconds),
// `size`, `version` (ReadVersionMarker), `hash` (ContentHash), `managed` (ReadManagedMarker
// with the default true when version > 0, else `config_file_managed_by_default`).
Result<common::ConfigFile> GetConfigFromFile(std::string_view dir, std::string_view path);

// Saves `file.content` under `name` through SaveConfigStr; when `file.managed` the content is
// first given the markers for `file.version` (SetMarkers).
Error SaveConfig(std::string_view name, const common::ConfigFile& file);
// Saves `content` as the file `name` of the configurations directory (rules above).
Error SaveConfigStr(std::string_view name, std::string_view content);
// Deletes the file `name` of the configurations directory: moved to its backup name with
// `soft_delete`, else removed. A missing file: "file not exists: <path>".
Error DeleteConfig(std::string_view name);

// "<path>.<ms>.bak" for the wall time `at`.
std::string BackupPath(std::string_view path, std::chrono::system_clock::time_point at);
// Whether `path` ends in ".<digits>.bak" after a non-empty name, as BackupPath writes it.
bool IsBackupPath(std::string_view path);

}  // namespace qx::configs::config
