// The instance lock (the file ".lock" in the data directory) and process liveness checks.
//
// Process-wide state of this package (defined in instance_lock.cpp): the lock file's path,
// set by CheckInstanceLock, and whether this process placed the lock; both are written on
// the start path and read by ClearInstanceLock on the shutdown path.
//
// The lock file holds the decimal process id of the instance that placed it, with no line
// end. It is created exclusively, so of two processes racing for it exactly one places it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::util {

// Takes the instance lock in `data_dir`:
//   - no lock file: creates it exclusively with this process's id, logs
//     "lock placed at:<path>, pid:<pid>" (trace) and "workspace: <abs data_dir>" (info) and
//     marks the lock as placed by this process;
//   - the content is read without surrounding white space (a line end written by a tool);
//   - an empty lock file (one that stays empty for a moment: a racing starter writes its id
//     right after creating the file) or one naming a process that is gone is removed and the
//     start goes on without a lock of its own;
//   - a lock naming this process or its parent: the start goes on, the lock stays;
//   - otherwise (the named process is alive, cannot be checked, or the content is no
//     positive number), and also when the lock cannot be created or written: logs "lock
//     file:%s exists, seems instance [%v] is already running, please remove it or set
//     `allow_multi_instance` to `true`" (or "failed to place the lock file <path>: <reason>")
//     at error level and returns that error: the start must not go on. The caller ends the
//     process (this layer has no business ending it while other threads run).
Error CheckInstanceLock(std::string_view data_dir);
// Removes the lock file, only when this process placed it; a failure to remove is printed on
// standard output as the error's text and a line end.
void ClearInstanceLock();
// The lock path set by the last CheckInstanceLock (empty before).
std::string InstanceLockPath();

// Whether the process is alive: pid <= 0 gives false and "invalid pid %v"; signal 0
// succeeding or refused for lack of permission gives true; "no such process" gives false
// without an error; any other failure false with that error.
Result<bool> PidExists(int32_t pid);
// Whether the process is alive (signal 0 succeeds or is refused for lack of permission).
bool CheckProcessExists(int pid);

}  // namespace qx::util
