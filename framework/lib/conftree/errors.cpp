#include "framework/lib/conftree/errors.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "platform/format/format.h"

namespace qx::conftree {

const Error kErrMissingField = NewError("missing field");
const Error kErrParsingDisabled = NewError("parsing dynamic configs is disabled");
const Error kErrCyclicReference = NewError("cyclic reference detected");
const Error kErrValidatorRegistered = NewError("validator already registered");
const Error kErrFieldNotArray = NewError("field is no array");
const Error kErrTypeMismatch = NewError("type mismatch");
const Error kErrKeyNotString = NewError("key must be a string");
const Error kErrOutOfRangeIndex = NewError("out of range index");
const Error kErrPointerRequired = NewError("pointer required for unpacking configurations");
const Error kErrArraySizeMismatch = NewError("Array size mismatch");
const Error kErrExpectedObject = NewError("expected object");
const Error kErrConfigIsNil = NewError("config is nil");
const Error kErrNilValueInvalid = NewError("nil value is invalid");
const Error kErrImplementMe = NewError("TODO - implement me");
const Error kErrDuplicateKey = NewError("duplicate key");
const Error kErrIntegerOverflow = NewError("integer overflow");
const Error kErrNegativeValue = NewError("negative value");
const Error kErrZeroValue = NewError("zero value");
const Error kErrMissingRequiredField = NewError("missing required field");
const Error kErrEmptyField = NewError("empty field");
const Error kErrEmptyArray = NewError("empty array");
const Error kErrEmptyMap = NewError("empty map");
const Error kErrRegexNotSet = NewError("regex value is not set");
const Error kErrStringNotSet = NewError("string value is not set");
const Error kErrUnterminatedBrace = NewError("unterminated brace");
const Error kErrInvalidType = NewError("invalid type");
const Error kErrEmptyPathAfterExpansion = NewError("empty path after expansion");
const Error kErrMaxDepth = NewError("exceeded maximum nesting depth");

const Error kErrClassConfiguration = NewError("Configuration error");
const Error kErrClassImplementation = NewError("Implementation error");
const Error kErrClassUnspecified = NewError("Unspecified");

namespace {

std::string ShownText(const Error& reason, const Error& klass, const std::string& msg,
                      const std::string& trace) {
  std::string text = msg.empty() ? std::string(reason.Message()) : msg;
  if (klass == kErrClassImplementation) {
    text += "\nTrace:";
    text += trace;
    text += "\n";
  }
  return text;
}

// The call stack of the current thread, one frame a line.
std::string CurrentTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out;
  char** symbols = backtrace_symbols(frames, n);
  for (int i = 1; i < n; ++i) {
    out += "\n\t";
    out += symbols != nullptr ? symbols[i] : "?";
  }
  std::free(symbols);  // NOLINT
  return out;
}

}  // namespace

ConfigError::ConfigError(Error reason, Error klass, std::string message, std::string path,
                         std::string trace)
    : ErrorInfo(ShownText(reason, klass, message, trace), reason.shared_info(), std::nullopt),
      reason_(std::move(reason)),
      class_(std::move(klass)),
      msg_(std::move(message)),
      path_(std::move(path)),
      trace_(std::move(trace)) {}

std::string_view ConfigError::Message() const {
  return msg_.empty() ? reason_.Message() : std::string_view(msg_);
}

const ConfigError* AsConfigError(const Error& err) {
  return dynamic_cast<const ConfigError*>(err.info());
}

Error ReasonOf(const Error& err) {
  if (const ConfigError* ce = AsConfigError(err)) return ce->Reason();
  return err;
}

bool IsMissingError(const Error& err) {
  const ConfigError* ce = AsConfigError(err);
  return ce != nullptr && ce->Reason() == kErrMissingField;
}

bool IsCyclicError(const Error& err) {
  const ConfigError* ce = AsConfigError(err);
  return ce != nullptr && ce->Reason() == kErrCyclicReference;
}

bool CriticalResolveError(const Error& err) {
  return err && !IsCyclicError(err) && !IsMissingError(err);
}

Error RaiseErr(Error reason, std::string message) {
  return Error(std::make_shared<ConfigError>(std::move(reason), kErrClassConfiguration,
                                             std::move(message), std::string(), std::string()));
}

Error RaisePathErr(Error reason, const MetaPtr& meta, std::string_view message, std::string path) {
  std::string msg = MessagePath(reason, meta, message, path);
  return Error(std::make_shared<ConfigError>(std::move(reason), kErrClassConfiguration,
                                             std::move(msg), std::move(path), std::string()));
}

Error RaiseCritical(Error reason, std::string_view message) {
  std::string msg(message.empty() ? reason.Message() : message);
  if (!msg.empty()) msg = format::Sprintf("(assert) %v", msg);
  return Error(std::make_shared<ConfigError>(std::move(reason), kErrClassImplementation,
                                             std::move(msg), std::string(), CurrentTrace()));
}

std::string MessagePath(const Error& reason, const MetaPtr& meta, std::string_view message,
                        std::string_view path) {
  std::string place = path.empty() ? std::string("config") : format::Sprintf("'%v'", path);
  std::string_view text = message.empty() ? reason.Message() : message;
  return MessageMeta(format::Sprintf("%v accessing %v", text, place), meta);
}

std::string MessageMeta(std::string_view text, const MetaPtr& meta) {
  if (meta && !meta->Source.empty()) return format::Sprintf("%v (source:'%v')", text, meta->Source);
  return std::string(text);
}

}  // namespace qx::conftree
