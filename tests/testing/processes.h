// Whether a process of a test's making has ended.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace qx::testing {

// True once `pid` no longer runs, within `limit`: it is gone, or it is a zombie that its parent
// has still to reap (a killed grandchild of the test waits for its new parent for a moment).
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace qx::testing
