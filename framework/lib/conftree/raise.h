// Error constructors that name a tree place (internal to the package).
#pragma once

#include <string>
#include <string_view>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/errors.h"

namespace qx::conftree::detail {

Error RaiseMissing(const Config& tree, std::string_view field);
Error RaiseMissingMsg(const Config& tree, std::string_view field, std::string_view message);
Error RaiseDuplicateKey(const Config& tree, std::string_view field);
Error RaiseCyclicErr(std::string_view path);
Error RaiseNoParse(const Context& ctx, const MetaPtr& meta);
Error RaiseArraySize(const Context& ctx, const MetaPtr& meta, size_t found, size_t required);
Error RaiseConversion(const Options& opts, const Value& value, const Error& cause,
                      std::string_view target);
Error RaiseExpectedObject(const Options& opts, const Value& value);
Error RaiseInvalidDuration(const Value& value, const Error& cause);
Error RaiseValidation(const Context& ctx, const MetaPtr& meta, std::string_view field,
                      const Error& cause);
Error RaiseInvalidRegexp(const Value& value, const Error& cause);
Error RaiseParseSplice(const Context& ctx, const MetaPtr& meta, const Error& cause);
Error RaiseInvalidTopLevelType(std::string_view type_name, const MetaPtr& meta);
// A tree nested deeper than kMaxDepth levels; `path` is where the limit was crossed.
Error RaiseMaxDepth(const MetaPtr& meta, std::string path);
Error RaiseKeyInvalidTypeUnpack(std::string_view type_name, const Config& tree);
// `path` is the place of the record being turned into a tree (empty at the root).
Error RaiseSquashNeedsObject(const Options& opts, std::string_view path, std::string_view field,
                             std::string_view type_name);
// A value of a type without a plain form; `value` is its literal-like text.
Error RaiseUnsupportedInputType(const MetaPtr& meta, std::string_view path,
                                std::string_view type_name, std::string_view value);
Error RaiseInlineNeedsObject(const Config& tree, std::string_view field,
                             std::string_view type_name);
Error RaiseToTypeNotSupported(const Options& opts, const Value& value,
                              std::string_view target_type);
Error RaiseNil(const Error& reason);
Error RaisePointerRequired();
// A path error at the value's place whose reason is `cause` and whose message is its text.
Error RaisePathAt(const Value& value, const Error& cause);

// The type name of a value for messages (a deferred value's resolved type when it resolves).
std::string TypeNameOf(const Options& opts, const Value& value);

}  // namespace qx::conftree::detail
