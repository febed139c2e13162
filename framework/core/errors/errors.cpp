#include "framework/core/errors/errors.h"

#include <memory>
#include <optional>
#include <utility>

namespace qx::errors {

namespace {

// The text of a wrapping error: its message, ": " and its cause's %v text.
std::string WrapperText(const std::string& msg, const qx::Error& cause) {
  std::string out = msg;
  out += ": ";
  if (cause) {
    out += cause.Message();
  } else {
    out += "<nil>";
  }
  return out;
}

qx::Error Make(bool wrapper, std::string msg, const qx::Error& cause, ErrorCode code,
               std::any payload, int http_code, bool has_code, const Stack& stack) {
  return qx::Error(std::make_shared<const FrameworkError>(
      wrapper, std::move(msg), cause, code, std::move(payload), http_code, has_code, stack));
}

}  // namespace

FrameworkError::FrameworkError(bool wrapper, std::string msg, qx::Error cause, ErrorCode code,
                               std::any payload, int http_code, bool has_code, const Stack& stack)
    : ErrorInfo(wrapper ? WrapperText(msg, cause) : msg, cause.shared_info(),
                has_code ? std::optional<int64_t>(code) : std::nullopt),
      wrapper_(wrapper),
      msg_(std::move(msg)),
      code_(code),
      payload_(std::move(payload)),
      http_code_(http_code),
      stack_(stack) {}

void FrameworkError::FormatError(std::string& out, const format::Spec& verb_spec) const {
  switch (verb_spec.verb) {
    case 'v':
      if (verb_spec.plus) break;
      [[fallthrough]];
    case 's':
      out += message();
      return;
    default:
      return;
  }
  format::Spec detailed;
  detailed.plus = true;
  if (!wrapper_) {
    out += msg_;
    for (int i = 0; i < stack_.size(); ++i) {
      out += '\n';
      QxFormat(out, Frame(stack_.pc(i)), detailed);
    }
    return;
  }
  qx::Error cause = Cause();
  format::AppendOne(out, format::Arg(cause), detailed);
  out += '\n';
  if (stack_.size() > 0) QxFormat(out, Frame(stack_.pc(0)), detailed);
  out += ": ";
  out += msg_;
}

const FrameworkError* Of(const qx::Error& err) noexcept {
  return dynamic_cast<const FrameworkError*>(err.info());
}

std::string Detailed(const qx::Error& err) { return format::Sprintf("%+v", err); }

qx::Error New(std::string msg) {
  Stack st = Stack::Capture(1);
  return Make(false, std::move(msg), qx::Error(), 0, std::any(), 0, false, st);
}

qx::Error ErrorfArgs(std::string_view fmt, std::span<const format::Arg> args) {
  Stack st = Stack::Capture(1);
  std::string msg;
  format::AppendArgs(msg, fmt, args);
  return Make(false, std::move(msg), qx::Error(), 0, std::any(), 0, false, st);
}

qx::Error ErrorArgs(std::span<const format::Arg> args) {
  Stack st = Stack::Capture(1);
  std::string msg;
  format::AppendPlainArgs(msg, args);
  return Make(false, std::move(msg), qx::Error(), 0, std::any(), 0, false, st);
}

qx::Error WrapfArgs(const qx::Error& err, std::string_view fmt, std::span<const format::Arg> args) {
  if (!err) return qx::Error();
  Stack st = Stack::Capture(1);
  std::string msg;
  format::AppendArgs(msg, fmt, args);
  return Make(true, std::move(msg), err, 0, std::any(), 0, false, st);
}

qx::Error ErrorWithCode(const qx::Error& err, ErrorCode code, std::string msg) {
  if (!err) return qx::Error();
  Stack st = Stack::Capture(1);
  return Make(true, std::move(msg), err, code, std::any(), 0, true, st);
}

qx::Error NewWithPayload(const qx::Error& err, ErrorCode code, std::any payload, std::string msg) {
  if (!err) return qx::Error();
  Stack st = Stack::Capture(1);
  return Make(true, std::move(msg), err, code, std::move(payload), 0, true, st);
}

qx::Error NewWithHTTPCode(int http_code, std::string msg) {
  Stack st = Stack::Capture(1);
  return Make(true, std::move(msg), qx::Error(), 0, std::any(), http_code, false, st);
}

qx::Error SentinelWithHTTPCode(int http_code, std::string msg) {
  return Make(true, std::move(msg), qx::Error(), 0, std::any(), http_code, false, Stack());
}

}  // namespace qx::errors
