// Error values of the task runtime, compared by identity.
#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace qx::runtime {

// A deadline passed before the operation could complete. The one timeout value of the
// process: the network layer returns it too.
extern const Error kErrTimeout;
// The file descriptor was closed (possibly by another task) while or before it was used.
extern const Error kErrClosed;
// The channel is closed (and, for receives, drained).
extern const Error kErrChanClosed;
// A Try operation found nothing to do without waiting.
extern const Error kErrWouldBlock;

// An error for a failed system call: "<op>: <system text>", with errno as its code.
Error ErrnoError(std::string_view op, int errnum);

// True when err, or an error it wraps, is the timeout value.
bool IsTimeout(const Error& err) noexcept;

}  // namespace qx::runtime
