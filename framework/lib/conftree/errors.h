// The one error type of every configuration-tree operation, and the error values callers
// test for.
//
// Operations return `qx::Error`; its description is a `ConfigError`, found with
// `AsConfigError(err)`. Callers compare the reason by identity:
//
//   if (Error err = cfg->Unpack(&rec)) {
//     if (ReasonOf(err) == kErrMissingField) ...   // or qx::Is(err, kErrMissingField)
//   }
//
// A ConfigError keeps the cause apart from the wording: `Reason` (one of the values below, or
// a conversion's or validator's own error), `Class` (kErrClassConfiguration for faults of the
// configuration's content, kErrClassImplementation for faults of the calling program, which
// also carry a call-stack text in `Trace`), `Message` (naming the path and source, as
// "missing field accessing 'servers.main.port' (source:'quorlix.yml')"), and `Path`.
// The reason is also the error's cause, so `qx::Is(err, kErrMissingField)` works.
#pragma once

#include <string>
#include <string_view>

#include "framework/lib/conftree/meta.h"
#include "platform/base/error.h"

namespace qx::conftree {

extern const Error kErrMissingField;             // "missing field"
extern const Error kErrParsingDisabled;          // "parsing dynamic configs is disabled"
extern const Error kErrCyclicReference;          // "cyclic reference detected"
extern const Error kErrValidatorRegistered;      // "validator already registered"
extern const Error kErrFieldNotArray;            // "field is no array"
extern const Error kErrTypeMismatch;             // "type mismatch"
extern const Error kErrKeyNotString;             // "key must be a string"
extern const Error kErrOutOfRangeIndex;          // "out of range index"
extern const Error kErrPointerRequired;          // "pointer required for unpacking configurations"
extern const Error kErrArraySizeMismatch;        // "Array size mismatch"
extern const Error kErrExpectedObject;           // "expected object"
extern const Error kErrConfigIsNil;              // "config is nil"
extern const Error kErrNilValueInvalid;          // "nil value is invalid"
extern const Error kErrImplementMe;              // "TODO - implement me"
extern const Error kErrDuplicateKey;             // "duplicate key"
extern const Error kErrIntegerOverflow;          // "integer overflow"
extern const Error kErrNegativeValue;            // "negative value"
extern const Error kErrZeroValue;                // "zero value"
extern const Error kErrMissingRequiredField;     // "missing required field"
extern const Error kErrEmptyField;               // "empty field"
extern const Error kErrEmptyArray;               // "empty array"
extern const Error kErrEmptyMap;                 // "empty map"
extern const Error kErrRegexNotSet;              // "regex value is not set"
extern const Error kErrStringNotSet;             // "string value is not set"
extern const Error kErrUnterminatedBrace;        // "unterminated brace"
extern const Error kErrInvalidType;              // "invalid type"
extern const Error kErrEmptyPathAfterExpansion;  // "empty path after expansion"
extern const Error kErrMaxDepth;                 // "exceeded maximum nesting depth"

// Error classes.
extern const Error kErrClassConfiguration;   // "Configuration error"
extern const Error kErrClassImplementation;  // "Implementation error"
extern const Error kErrClassUnspecified;     // "Unspecified"

class ConfigError : public ErrorInfo {
 public:
  ConfigError(Error reason, Error klass, std::string message, std::string path, std::string trace);

  const Error& Class() const { return class_; }
  // The text shown to users: Message, and for implementation errors
  // "<message>\nTrace:<trace>\n".
  std::string_view ErrorText() const { return message(); }
  // The message, or the reason's text when the message is empty.
  std::string_view Message() const;
  const std::string& Path() const { return path_; }
  const Error& Reason() const { return reason_; }
  const std::string& Trace() const { return trace_; }

 private:
  Error reason_;
  Error class_;
  std::string msg_;
  std::string path_;
  std::string trace_;
};

// The ConfigError behind `err`, or nullptr.
const ConfigError* AsConfigError(const Error& err);
// The reason of a ConfigError; any other error is its own reason.
Error ReasonOf(const Error& err);

bool IsMissingError(const Error& err);
bool IsCyclicError(const Error& err);
// An error that is neither a missing field nor a cyclic reference.
bool CriticalResolveError(const Error& err);

// The basic constructors.
Error RaiseErr(Error reason, std::string message);
Error RaisePathErr(Error reason, const MetaPtr& meta, std::string_view message, std::string path);
Error RaiseCritical(Error reason, std::string_view message);

// "<message or reason> accessing '<path>'" (or "config" for an empty path), then the source.
std::string MessagePath(const Error& reason, const MetaPtr& meta, std::string_view message,
                        std::string_view path);
// "<text> (source:'<source>')" when a non-empty source is known, else the text.
std::string MessageMeta(std::string_view text, const MetaPtr& meta);

}  // namespace qx::conftree
