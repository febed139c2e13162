#include "framework/lib/conftree/raise.h"

namespace qx::conftree::detail {

namespace {
const char kSep[] = ".";

// The text a reason contributes to a message (a tree error's own message when it is one).
std::string ReasonText(const Error& cause) {
  if (const ConfigError* ce = AsConfigError(cause)) return std::string(ce->Message());
  return std::string(cause.Message());
}

Error WithPath(Error reason, const MetaPtr& meta, std::string_view message, std::string path) {
  return RaisePathErr(std::move(reason), meta, message, std::move(path));
}
}  // namespace

std::string TypeNameOf(const Options& opts, const Value& value) {
  Result<TypeInfo> t = value.Typ(opts);
  if (!t) return "any";
  return std::string(t->name);
}

Error RaiseMissing(const Config& tree, std::string_view field) {
  return WithPath(kErrMissingField, tree.meta(), "", tree.PathOf(field, kSep));
}

Error RaiseMissingMsg(const Config& tree, std::string_view field, std::string_view message) {
  return WithPath(kErrMissingField, tree.meta(), message, tree.PathOf(field, kSep));
}

Error RaiseDuplicateKey(const Config& tree, std::string_view field) {
  return WithPath(kErrDuplicateKey, tree.meta(), "", tree.PathOf(field, kSep));
}

Error RaiseCyclicErr(std::string_view path) {
  return RaiseErr(kErrCyclicReference,
                  "cyclic reference detected for key: '" + std::string(path) + "'");
}

Error RaiseNoParse(const Context& ctx, const MetaPtr& meta) {
  return WithPath(kErrParsingDisabled, meta, "", ctx.Path(kSep));
}

Error RaiseArraySize(const Context& ctx, const MetaPtr& meta, size_t found, size_t required) {
  std::string msg = "array of length " + std::to_string(found) +
                    " does not meet required length " + std::to_string(required);
  return WithPath(kErrArraySizeMismatch, meta, msg, ctx.Path(kSep));
}

Error RaiseConversion(const Options& opts, const Value& value, const Error& cause,
                      std::string_view target) {
  std::string msg =
      "can not convert '" + TypeNameOf(opts, value) + "' into '" + std::string(target) + "'";
  return WithPath(cause, value.meta(), msg, value.ctx().Path(kSep));
}

Error RaiseExpectedObject(const Options& opts, const Value& value) {
  std::string msg = "required 'object', but found '" + TypeNameOf(opts, value) +
                    "' in field '" + value.ctx().Path(kSep) + "'";
  return RaiseErr(kErrExpectedObject, MessageMeta(msg, value.meta()));
}

Error RaiseInvalidDuration(const Value& value, const Error& cause) {
  return WithPath(cause, value.meta(), ReasonText(cause), value.ctx().Path(kSep));
}

Error RaiseValidation(const Context& ctx, const MetaPtr& meta, std::string_view field,
                      const Error& cause) {
  std::string path = field.empty() ? ctx.Path(kSep) : ctx.PathOf(field, kSep);
  return RaiseErr(cause, MessagePath(cause, meta, ReasonText(cause), path));
}

Error RaiseInvalidRegexp(const Value& value, const Error& cause) {
  std::string msg = "Failed to compile regular expression with '" + ReasonText(cause) + "'";
  return WithPath(cause, value.meta(), msg, value.ctx().Path(kSep));
}

Error RaiseParseSplice(const Context& ctx, const MetaPtr& meta, const Error& cause) {
  return WithPath(cause, meta, ReasonText(cause) + " parsing splice", ctx.Path(kSep));
}

Error RaiseInvalidTopLevelType(std::string_view type_name, const MetaPtr& meta) {
  std::string msg = "type '" + std::string(type_name) +
                    "' is not supported on top level of config, only dictionary or list";
  return RaiseErr(kErrTypeMismatch, MessageMeta(msg, meta));
}

Error RaiseKeyInvalidTypeUnpack(std::string_view type_name, const Config& tree) {
  std::string msg = "string key required when unpacking into '" + std::string(type_name) + "'";
  return RaiseCritical(kErrKeyNotString,
                       MessagePath(kErrKeyNotString, tree.meta(), msg, tree.Path(kSep)));
}

Error RaiseSquashNeedsObject(const Config& tree, const Options& opts, std::string_view field,
                             std::string_view type_name) {
  std::string msg = "require map or struct when squash merging '" + std::string(field) +
                    "' (" + std::string(type_name) + ")";
  return RaiseCritical(kErrTypeMismatch,
                       MessagePath(kErrTypeMismatch, opts.meta, msg, tree.Path(kSep)));
}

Error RaiseInlineNeedsObject(const Config& tree, std::string_view field,
                             std::string_view type_name) {
  std::string msg = "require map or struct when inling '" + std::string(field) + "' (" +
                    std::string(type_name) + ")";
  return RaiseCritical(kErrTypeMismatch,
                       MessagePath(kErrTypeMismatch, tree.meta(), msg, tree.Path(kSep)));
}

Error RaiseToTypeNotSupported(const Options& opts, const Value& value,
                              std::string_view target_type) {
  std::string msg = "value of type '" + TypeNameOf(opts, value) +
        "' is not convertible into the unsupported target type '" + std::string(target_type) +
        "'";
  return RaiseCritical(kErrTypeMismatch,
                       MessagePath(kErrTypeMismatch, value.meta(), msg, value.ctx().Path(kSep)));
}

Error RaiseNil(const Error& reason) { return RaiseCritical(reason, ""); }

Error RaisePointerRequired() { return RaiseCritical(kErrPointerRequired, ""); }

Error RaisePathAt(const Value& value, const Error& cause) {
  return WithPath(cause, value.meta(), ReasonText(cause), value.ctx().Path(kSep));
}

}  // namespace qx::conftree::detail
