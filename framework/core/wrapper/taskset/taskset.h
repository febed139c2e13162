// Binding a process to a list of processors with the system's taskset tool.
//
//   if (Error err = taskset::SetCPUAffinityList(getpid(), "0-3,6")) log::Errorf("%v", err);
//
// Contract:
//   - Only when the tool exists (kTasksetPath unless the caller names another) it is run as
//     `taskset -a -c -p <list> <pid>` (every thread of the process), straight from an argument
//     list; its output is discarded. Without the tool nothing happens and no error is returned.
//   - The list is a processor list as the tool reads it: numbers and ranges ("2-5", with an
//     optional stride "0-10:2") joined by commas. Anything else is refused before the tool
//     runs ("invalid cpu affinity list: %q"), so a setting can never pass the tool an option.
//   - The tool failing is the error "taskset failed: <exit status>".
#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace qx::wrapper::taskset {

inline constexpr std::string_view kTasksetPath = "/usr/bin/taskset";

// True when `list` is a processor list as described above.
bool ValidCPUList(std::string_view list);

Error SetCPUAffinityList(int pid, std::string_view list, std::string_view tool = kTasksetPath);

}  // namespace qx::wrapper::taskset
