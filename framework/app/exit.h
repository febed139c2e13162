// The one way the application ends its process.
//
// ExitProcess writes every queued log line (synchronously), flushes the standard streams and
// ends the process with _exit, so that no static destructor runs while runtime threads, the
// log writer or helper threads are still alive. Safe from any task or thread, also before
// and after runtime::Run.
#pragma once

#include <string>

#include "platform/base/error.h"

namespace qx::framework {

// Status of an unrecoverable error after start-up (carried through Shutdown), and of a
// start-up failure.
inline constexpr int kExitFailure = 1;

[[noreturn]] void ExitProcess(int status);

// The text an unrecoverable error is reported with: its message, then ": " and its cause's
// message when the cause says something else.
std::string PanicText(const Panic& p);

}  // namespace qx::framework
