#include "framework/core/pipeline/pool_errors.h"

namespace qx::pipeline {

const Error kErrInvalidPoolExpiry = NewError("invalid expiry for pool");
const Error kErrInvalidPreAllocSize =
    NewError("can not set up a negative capacity under PreAlloc mode");
const Error kErrPoolClosed = NewError("this pool has been closed");
const Error kErrPoolOverload =
    NewError("too many callers are blocked on submit or Nonblocking is set");
const Error kErrTimeout = NewError("operation timed out");
const Error kErrQueueIsFull = NewError("the queue is full");
const Error kErrQueueLengthIsZero = NewError("the queue length is zero");

}  // namespace qx::pipeline
