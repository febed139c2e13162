// Running the change callbacks of queue.h off the caller's path.
#pragma once

#include <functional>

namespace qx::queue::detail {

// Runs fn on a new task when the runtime is running, else on the calling thread. An
// unrecoverable error raised by fn is caught and logged at error level ("<what>: <text>")
// unless the debug switch is on, in which case it propagates.
void RunDetached(const char* what, std::function<void()> fn);

}  // namespace qx::queue::detail
