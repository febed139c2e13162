// The error vocabulary of the whole code base.
//
// `qx::Error` is a cheap handle to an immutable error description (message, optional cause,
// optional code). An empty handle means "no error", so functions that can fail without a value
// return `qx::Error` and callers write `if (Error err = f()) ...`. Functions that produce a
// value return `qx::Result<T>` (result.h).
//
// Errors that callers test for are process-wide values made once ("sentinels") and compared
// by identity: two handles are equal only when they refer to the same description. Copying a
// handle never allocates, so returning a sentinel costs one reference-count increment.
//
// Sentinels are declared `extern const qx::Error kErrName;` in the owning package's header and
// defined with `const qx::Error kErrName = qx::NewError("...");` in its source. They must not be
// used by another translation unit's static initialisers.
//
// Richer error kinds (the framework error value with HTTP status, payload and call stack)
// derive from `ErrorInfo`; they are still `qx::Error`s, found again with `As<T>()`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

class Error;

// The immutable description behind an Error. Derive from it for richer kinds.
class ErrorInfo {
 public:
  ErrorInfo(std::string message, std::shared_ptr<const ErrorInfo> cause,
            std::optional<int64_t> code)
      : message_(std::move(message)), cause_(std::move(cause)), code_(code) {}
  virtual ~ErrorInfo() = default;
  ErrorInfo(const ErrorInfo&) = delete;
  ErrorInfo& operator=(const ErrorInfo&) = delete;

  // The full text of the error, as %s and %v print it (a wrapped cause's text included
  // when the maker put it there, as Errorf with %w does).
  const std::string& message() const { return message_; }
  const std::shared_ptr<const ErrorInfo>& cause() const { return cause_; }
  const std::optional<int64_t>& code() const { return code_; }

 private:
  std::string message_;
  std::shared_ptr<const ErrorInfo> cause_;
  std::optional<int64_t> code_;
};

// [[nodiscard]]: a call whose Error is dropped does not build. Where dropping one is meant,
// say so with IgnoreError below.
class [[nodiscard]] Error {
 public:
  // No error.
  Error() noexcept = default;
  explicit Error(std::shared_ptr<const ErrorInfo> info) noexcept : info_(std::move(info)) {}

  // True when this is an error.
  explicit operator bool() const noexcept { return info_ != nullptr; }
  bool ok() const noexcept { return info_ == nullptr; }

  // The error's text; empty for no error.
  std::string_view Message() const noexcept {
    return info_ ? std::string_view(info_->message()) : std::string_view();
  }
  // The wrapped cause, or no error.
  Error Cause() const { return info_ ? Error(info_->cause()) : Error(); }
  std::optional<int64_t> Code() const { return info_ ? info_->code() : std::nullopt; }

  const ErrorInfo* info() const noexcept { return info_.get(); }
  const std::shared_ptr<const ErrorInfo>& shared_info() const noexcept { return info_; }

  // Identity: equal only when both are the same error value (or both are no error).
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.info_ == b.info_; }

 private:
  std::shared_ptr<const ErrorInfo> info_;
};

// Drops an error on purpose: `IgnoreError(conn.Close());  // <why nothing is to be done>`.
// Every use carries a comment with the reason.
inline void IgnoreError(const Error& /*err*/) noexcept {}

// Makes a new error value: every process-wide error compared by identity, in any layer, and
// the plain errors of platform/ and framework/lib/. The layers from framework/core up make
// their other errors with qx::errors, and this only for an error with a cause or a code of its
// own (framework/core/errors/errors.h says which constructor where).
Error NewError(std::string message, Error cause = Error(), std::optional<int64_t> code = {});

// True when `err` or any error in its cause chain is `target` (by identity).
bool Is(const Error& err, const Error& target) noexcept;

// The first description in `err`'s cause chain of kind T, or nullptr.
template <class T>
const T* As(const Error& err) noexcept {
  for (const ErrorInfo* e = err.info(); e != nullptr; e = e->cause().get()) {
    if (const T* t = dynamic_cast<const T*>(e)) return t;
  }
  return nullptr;
}

// Unrecoverable error ("raises"): thrown only for broken invariants, missing registrations and
// `Must*` operations, and caught only where the system says it is caught.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message, Error cause = Error())
      : message_(std::move(message)), cause_(std::move(cause)) {}
  // Raises `cause` itself: its message is the panic's message.
  explicit Panic(Error cause) : message_(cause.Message()), cause_(std::move(cause)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const Error& cause() const noexcept { return cause_; }

 private:
  std::string message_;
  Error cause_;
};

}  // namespace qx

// Propagates an error: `QX_RETURN_IF_ERROR(f());` returns f's error from the enclosing function.
#define QX_RETURN_IF_ERROR(expr)                      \
  do {                                                \
    if (::qx::Error qx_err_ = (expr)) return qx_err_; \
  } while (0)
