#include "framework/lib/cloudapi/errors.h"

namespace qx::cloudapi {

const Error kErrRecordNotFound = NewError("record not found");
const Error kErrInvalidReturnValue = NewError("returned value is not valid");

}  // namespace qx::cloudapi
