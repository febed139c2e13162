// The error values of the worker pool, made once and compared by identity (qx::Is).
#pragma once

#include "platform/base/error.h"

namespace qx::pipeline {

extern const Error kErrInvalidPoolExpiry;    // "invalid expiry for pool"
extern const Error kErrInvalidPreAllocSize;  // PreAlloc with a size of 0 or less
extern const Error kErrPoolClosed;           // "this pool has been closed"
extern const Error kErrPoolOverload;         // no worker could be had
extern const Error kErrTimeout;              // "operation timed out"
extern const Error kErrQueueIsFull;          // "the queue is full"
extern const Error kErrQueueLengthIsZero;    // "the queue length is zero"

}  // namespace qx::pipeline
