// The framework error value.
//
// A plain error carries a message and the call stack where it was made; a wrapping error adds
// to an underlying error (its cause) a message, an integer code, an HTTP status code and a
// payload, again with the call stack. Both are qx::Error values: the description behind them
// is a FrameworkError (derived from qx::ErrorInfo), found again with Of() or qx::As<>, and any
// qx::Error can be the cause of a wrapping error. One error model in the code base.
//
// Texts (qx::Error::Message, %s, %v): a plain error prints its message; a wrapping error its
// message, ": " and the %v text of its cause ("<nil>" when it has none).
// Detailed form (%+v): a plain error prints its message, then for each frame "\n" and the
// frame's %+v form (function, "\n\t", file ":" line); a wrapping error prints its cause's %+v
// form ("<nil>" when none), "\n", the %+v form of its own first frame, ": " and its message.
// Other verbs (%q, %d, ...) print nothing, through format::Sprintf as anywhere else.
//
// The wrapping constructors give no error when given none, so results can be wrapped
// unconditionally. Error values are immutable and may be shared by any number of tasks.
// Making one captures up to 32 return addresses and resolves none of them; names, files and
// lines are looked up only when a detailed form is printed.
//
// Which constructors make an error, by layer (the README's package map gives the order):
// - framework/core, framework/modules, framework/plugins, framework/app and the load
//   generator (domain, loader, runner, main): the ones below, so that the detailed form of an
//   error shows where it arose.
// - platform/ and framework/lib/: qx::NewError and format::Errorf (platform/format), which
//   take no stack. The packages below this one cannot reach it; the libraries above it keep
//   to the same plain errors.
// - In every layer qx::NewError still makes
//   - the process-wide errors compared by identity (a stack taken while statics are set up
//     names no caller); SentinelWithHTTPCode below for one that carries an HTTP status code;
//   - an error that keeps its cause for qx::Is under a text of its own: format::Errorf with
//     %w, or qx::NewError with a cause (Errorf here keeps none, and Wrapf's text is its
//     message, ": " and the cause's text);
//   - an error with a code of its own, such as an errno value (qx::NewError's code).
#pragma once

#include <any>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/errors/frame.h"
#include "platform/base/error.h"
#include "platform/format/format.h"

namespace qx::errors {

using ErrorCode = int64_t;

class FrameworkError final : public ErrorInfo, public format::ErrorFormatter {
 public:
  // Use the constructors below; public for make_shared.
  FrameworkError(bool wrapper, std::string msg, qx::Error cause, ErrorCode code, std::any payload,
                 int http_code, bool has_code, const Stack& stack);

  // Whether this is a wrapping error (made by Wrapf, ErrorWithCode, NewWithPayload or
  // NewWithHTTPCode) rather than a plain one (New, Errorf, Error).
  bool IsWrapper() const { return wrapper_; }
  // The error's own message, without its cause's text.
  const std::string& Msg() const { return msg_; }
  // The underlying error, or no error.
  qx::Error Cause() const { return qx::Error(cause()); }
  ErrorCode Code() const { return code_; }
  // The HTTP status code; 0 when not set.
  int HTTPCode() const { return http_code_; }
  // The payload; empty when none.
  const std::any& Payload() const { return payload_; }
  // A new list of the frames captured when the error was made.
  StackTrace GetStackTrace() const { return stack_.Trace(); }
  const Stack& stack() const { return stack_; }

  // Prints under one verb, as described above; the system formatter hands every verb of a
  // framework error here, so Sprintf and a log line print the same forms.
  void FormatError(std::string& out, const format::Spec& verb_spec) const override;

 private:
  const bool wrapper_;
  const std::string msg_;
  const ErrorCode code_;
  const std::any payload_;
  const int http_code_;
  const Stack stack_;
};

// The framework description of err itself (not of its causes), or nullptr when err is no
// error or another kind of error.
const FrameworkError* Of(const qx::Error& err) noexcept;

// The detailed (%+v) form of err, as format::Sprintf("%+v", err) prints it.
std::string Detailed(const qx::Error& err);

// --- constructors; each captures the stack of its caller -----------------------------------

// A plain error with the message.
[[gnu::noinline]] qx::Error New(std::string msg);

// A plain error whose message is the format applied to the values.
[[gnu::noinline]] qx::Error ErrorfArgs(std::string_view fmt, std::span<const format::Arg> args);
template <class... A>
[[gnu::always_inline]] inline qx::Error Errorf(std::string_view fmt, const A&... args) {
  const format::Arg list[sizeof...(A) + 1] = {format::Arg(args)..., format::Arg(nullptr)};
  return ::qx::errors::ErrorfArgs(fmt, std::span<const format::Arg>(list, sizeof...(A)));
}

// A plain error whose message is the values printed one after another in their plain forms,
// with a blank between two neighbours only when neither is a text: Error("a", 1, 2, "b")
// gives "a1 2b".
[[gnu::noinline]] qx::Error ErrorArgs(std::span<const format::Arg> args);
template <class... A>
[[gnu::always_inline]] inline qx::Error Error(const A&... args) {
  const format::Arg list[sizeof...(A) + 1] = {format::Arg(args)..., format::Arg(nullptr)};
  return ::qx::errors::ErrorArgs(std::span<const format::Arg>(list, sizeof...(A)));
}

// No error when err is none; otherwise a wrapping error with that cause and the formatted
// message (code 0, no HTTP code, no payload).
[[gnu::noinline]] qx::Error WrapfArgs(const qx::Error& err, std::string_view fmt,
                                      std::span<const format::Arg> args);
template <class... A>
[[gnu::always_inline]] inline qx::Error Wrapf(const qx::Error& err, std::string_view fmt,
                                              const A&... args) {
  if (!err) return qx::Error();
  const format::Arg list[sizeof...(A) + 1] = {format::Arg(args)..., format::Arg(nullptr)};
  return ::qx::errors::WrapfArgs(err, fmt, std::span<const format::Arg>(list, sizeof...(A)));
}

// No error when err is none; otherwise a wrapping error with that cause, code and message.
[[gnu::noinline]] qx::Error ErrorWithCode(const qx::Error& err, ErrorCode code, std::string msg);

// No error when err is none; otherwise a wrapping error with that cause, code, payload and
// message.
[[gnu::noinline]] qx::Error NewWithPayload(const qx::Error& err, ErrorCode code, std::any payload,
                                           std::string msg);

// A wrapping error without cause, with the message and HTTP status code (code 0).
[[gnu::noinline]] qx::Error NewWithHTTPCode(int http_code, std::string msg);

// As NewWithHTTPCode, but with no stack: for the process-wide errors compared by identity,
// made while statics are set up. A stack taken then names no caller, and taking it maps the
// program's unwind tables into every process, errors or not. The detailed form prints no
// frame: "<nil>\n: " and the message.
qx::Error SentinelWithHTTPCode(int http_code, std::string msg);

}  // namespace qx::errors
