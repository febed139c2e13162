#include "framework/core/task/chrono/errors.h"

namespace qx::task::chrono {

const Error kErrNilTask = NewError("task cannot be nil");
const Error kErrNilExecutor = NewError("executor cannot be nil");
const Error kErrNilTrigger = NewError("trigger cannot be nil");
const Error kErrShutdown =
    NewError("no new task won't be accepted because executor is already shut down");
const Error kErrZeroTime =
    NewError("could not schedule task because of the fact that schedule time is zero");

}  // namespace qx::task::chrono
