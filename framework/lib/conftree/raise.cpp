#include "framework/lib/conftree/raise.h"

#include "platform/format/format.h"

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
                  format::Sprintf("cyclic reference detected for key: '%s'", path));
}

Error RaiseNoParse(const Context& ctx, const MetaPtr& meta) {
  return WithPath(kErrParsingDisabled, meta, "", ctx.Path(kSep));
}

Error RaiseArraySize(const Context& ctx, const MetaPtr& meta, size_t found, size_t required) {
  std::string msg =
      format::Sprintf("array of length %v does not meet required length %v", found, required);
  return WithPath(kErrArraySizeMismatch, meta, msg, ctx.Path(kSep));
}

Error RaiseConversion(const Options& opts, const Value& value, const Error& cause,
                      std::string_view target) {
  std::string msg =
      format::Sprintf("can not convert '%v' into '%v'", TypeNameOf(opts, value), target);
  return WithPath(cause, value.meta(), msg, value.ctx().Path(kSep));
}

Error RaiseExpectedObject(const Options& opts, const Value& value) {
  std::string msg = format::Sprintf("required 'object', but found '%v' in field '%v'",
                                    TypeNameOf(opts, value), value.ctx().Path(kSep));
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
  std::string msg =
      format::Sprintf("Failed to compile regular expression with '%v'", ReasonText(cause));
  return WithPath(cause, value.meta(), msg, value.ctx().Path(kSep));
}

Error RaiseParseSplice(const Context& ctx, const MetaPtr& meta, const Error& cause) {
  return WithPath(cause, meta, format::Sprintf("%v parsing splice", ReasonText(cause)),
                  ctx.Path(kSep));
}

Error RaiseMaxDepth(const MetaPtr& meta, std::string path) {
  std::string msg = format::Sprintf("exceeded maximum nesting depth of %v", kMaxDepth);
  return WithPath(kErrMaxDepth, meta, msg, std::move(path));
}

Error RaiseInvalidTopLevelType(std::string_view type_name, const MetaPtr& meta) {
  std::string msg = format::Sprintf(
      "type '%v' is not supported on top level of config, only dictionary or list", type_name);
  return RaiseErr(kErrTypeMismatch, MessageMeta(msg, meta));
}

Error RaiseKeyInvalidTypeUnpack(std::string_view type_name, const Config& tree) {
  std::string msg = format::Sprintf("string key required when unpacking into '%v'", type_name);
  return RaiseCritical(kErrKeyNotString,
                       MessagePath(kErrKeyNotString, tree.meta(), msg, tree.Path(kSep)));
}

Error RaiseSquashNeedsObject(const Options& opts, std::string_view path, std::string_view field,
                             std::string_view type_name) {
  std::string msg =
      format::Sprintf("require map or struct when squash merging '%v' (%v)", field, type_name);
  return RaiseCritical(kErrTypeMismatch,
                       MessagePath(kErrTypeMismatch, opts.meta, msg, std::string(path)));
}

Error RaiseUnsupportedInputType(const MetaPtr& meta, std::string_view path,
                                std::string_view type_name, std::string_view value) {
  std::string msg = format::Sprintf("unspported input type (%v) with value '%v'", type_name, value);
  return RaiseCritical(kErrTypeMismatch,
                       MessagePath(kErrTypeMismatch, meta, msg, std::string(path)));
}

Error RaiseInlineNeedsObject(const Config& tree, std::string_view field,
                             std::string_view type_name) {
  std::string msg =
      format::Sprintf("require map or struct when inling '%v' (%v)", field, type_name);
  return RaiseCritical(kErrTypeMismatch,
                       MessagePath(kErrTypeMismatch, tree.meta(), msg, tree.Path(kSep)));
}

Error RaiseToTypeNotSupported(const Options& opts, const Value& value,
                              std::string_view target_type) {
  std::string msg =
      format::Sprintf("value of type '%v' is not convertible into the unsupported target type '%v'",
                      TypeNameOf(opts, value), target_type);
  return RaiseCritical(kErrTypeMismatch,
                       MessagePath(kErrTypeMismatch, value.meta(), msg, value.ctx().Path(kSep)));
}

Error RaiseNil(const Error& reason) { return RaiseCritical(reason, ""); }

Error RaisePointerRequired() { return RaiseCritical(kErrPointerRequired, ""); }

Error RaisePathAt(const Value& value, const Error& cause) {
  return WithPath(cause, value.meta(), ReasonText(cause), value.ctx().Path(kSep));
}

}  // namespace qx::conftree::detail
