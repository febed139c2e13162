// Error kinds of the HTTP library that callers test for with qx::As<Kind>(err).
//
// Each kind wraps one inner error: its text is the inner error's text and the inner error is
// its cause, so both `As<SmallBufferError>(err)` and `Is(err, inner)` work.
#pragma once

#include "platform/base/error.h"

namespace qx::http {

class WrappingError : public ErrorInfo {
 public:
  explicit WrappingError(const Error& inner)
      : ErrorInfo(std::string(inner.Message()), inner.shared_info(), std::nullopt) {}
};

// The header block did not fit in the reader's buffer.
class SmallBufferError final : public WrappingError {
 public:
  using WrappingError::WrappingError;
};

// The reader failed before the first byte of a request arrived.
class NothingReadError final : public WrappingError {
 public:
  using WrappingError::WrappingError;
};

// A chunked body whose framing is wrong.
class BrokenChunkError final : public WrappingError {
 public:
  using WrappingError::WrappingError;
};

Error NewSmallBufferError(const Error& inner);
Error NewNothingReadError(const Error& inner);
Error NewBrokenChunkError(const Error& inner);

// "timeout": a read timed out before any byte of a header block or trailer arrived. Readers
// that time out report this value (or an error carrying it or the runtime's timeout value in
// its cause chain, or an error whose code is ETIMEDOUT or EAGAIN).
extern const Error kErrTimeout;
// The timeout test of the HTTP layers: true for all of the above, which includes every error
// runtime::IsTimeout accepts, so callers test this one alone.
bool IsTimeout(const Error& err);

}  // namespace qx::http
