#include "framework/lib/http/errors.h"

#include <cerrno>
#include <memory>

#include "platform/runtime/errors.h"

namespace qx::http {

const Error kErrTimeout = NewError("timeout");

Error NewSmallBufferError(const Error& inner) {
  return Error(std::make_shared<SmallBufferError>(inner));
}
Error NewNothingReadError(const Error& inner) {
  return Error(std::make_shared<NothingReadError>(inner));
}
Error NewBrokenChunkError(const Error& inner) {
  return Error(std::make_shared<BrokenChunkError>(inner));
}

bool IsTimeout(const Error& err) {
  for (Error e = err; e; e = e.Cause()) {
    // The network layer's deadlines report the runtime's timeout value.
    if (e == kErrTimeout || e == runtime::kErrTimeout) return true;
    if (auto code = e.Code(); code && (*code == ETIMEDOUT || *code == EAGAIN)) return true;
  }
  return false;
}

}  // namespace qx::http
