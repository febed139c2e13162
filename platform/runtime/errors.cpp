#include "platform/runtime/errors.h"

#include <cstring>
#include <string>

namespace qx::runtime {

const Error kErrTimeout = NewError("i/o timeout");
const Error kErrClosed = NewError("use of closed file or network connection");
const Error kErrChanClosed = NewError("channel closed");
const Error kErrWouldBlock = NewError("operation would block");

Error ErrnoError(std::string_view op, int errnum) {
  std::string text(op);
  text += ": ";
  text += std::strerror(errnum);
  return NewError(std::move(text), Error(), errnum);
}

bool IsTimeout(const Error& err) noexcept { return Is(err, kErrTimeout); }

}  // namespace qx::runtime
