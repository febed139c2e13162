// The error values of the scheduler library, compared by identity.
#pragma once

#include "platform/base/error.h"

namespace qx::task::chrono {

// "task cannot be nil"
extern const Error kErrNilTask;
// "executor cannot be nil"
extern const Error kErrNilExecutor;
// "trigger cannot be nil"
extern const Error kErrNilTrigger;
// "no new task won't be accepted because executor is already shut down"
extern const Error kErrShutdown;
// "could not schedule task because of the fact that schedule time is zero"
extern const Error kErrZeroTime;

}  // namespace qx::task::chrono
