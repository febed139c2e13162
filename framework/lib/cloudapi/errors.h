// The error values of the cloud API client.
#pragma once

#include "platform/base/error.h"

namespace qx::cloudapi {

// "record not found"
extern const Error kErrRecordNotFound;
// "returned value is not valid"
extern const Error kErrInvalidReturnValue;

}  // namespace qx::cloudapi
