// The steps of unpacking that do not depend on the storage's type (unpack_steps.cpp): reading
// a record's fields by its table, looking a field up, resolving deferred values, the texts,
// durations and patterns a value gives, and the errors of unpacking. The errors' texts are
// written in raise.cpp; these only name the place.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/duration.h"
#include "framework/lib/conftree/field_table.h"
#include "framework/lib/conftree/regexp.h"
#include "framework/lib/conftree/secret_string.h"

namespace qx::conftree::detail {

// The fields of `rec` read from `tree`; `previous`, when given, is the list element read just
// before `rec` (FieldCtx::previous of each field that is not inline).
Error ReifyRecordFields(void* rec, std::span<const FieldDesc> fields, const ConfigPtr& tree,
                        const Options& opts, const PreviousElement* previous = nullptr);
Error CheckRecordFields(const void* rec, std::span<const FieldDesc> fields, const Options& opts);
// The value under `key` below `tree` (nullptr when missing), or a lookup error.
Result<ValuePtr> LookupField(const Config& tree, std::string_view key, const Options& opts);
// True when both values have one plain form (Value::Reify) that reading it resolves nothing
// for: equal kinds and values (floats bit for bit), trees with the same names in the same
// order, the same list positions and the same list state, and no deferred value anywhere.
bool SamePlainForm(const Value& a, const Value& b);
// The entries a value stands for when a list is expected: a list's own entries, read where
// the list keeps them unless it has gaps (a gap reads as a null made for it), a null's none,
// another value itself. It holds the value it was made from, so the entries stay valid while
// it lives.
class ListItems {
 public:
  ListItems() = default;
  ListItems(ListItems&&) noexcept = default;
  ListItems& operator=(ListItems&&) noexcept = default;
  static ListItems Of(ValuePtr list);
  static ListItems One(ValuePtr value);
  static ListItems Made(ValuePtr list, std::vector<ValuePtr> entries);

  std::span<const ValuePtr> items() const { return one_ ? std::span(&held_, 1) : entries_; }
  size_t size() const { return items().size(); }
  const ValuePtr& operator[](size_t i) const { return items()[i]; }
  const ValuePtr* begin() const { return items().data(); }
  const ValuePtr* end() const { return begin() + size(); }

 private:
  ValuePtr held_;
  std::vector<ValuePtr> made_;
  // The entries, unless the one value held_ is (its place moves with this record). A list's
  // storage and made_'s keep their place when the record moves.
  std::span<const ValuePtr> entries_;
  bool one_ = false;
};
Result<ListItems> CastArr(const ValuePtr& v, const Options& opts);
// The deferred value resolved, or a path error at its place.
Result<ValuePtr> ResolveAt(const ValuePtr& v, const Options& opts);
// A text target's text: a resolved text as the resolver gave it, else the text form.
Result<std::string> TextOf(const ValuePtr& v, const ValuePtr& resolved, const Options& opts);
Result<SecretString> SecretOf(const ValuePtr& v, const ValuePtr& resolved, const Options& opts);
// A duration: numbers count seconds, texts are duration texts; a deferred value (`v`) is read
// as its text, not as the number its resolved text may read as.
Result<Duration> DurationOf(ValuePtr v, const ValuePtr& resolved, const Options& opts);
Result<Regexp> RegexpOf(const ValuePtr& v, const Options& opts);
Error ConversionError(const Options& opts, const ValuePtr& v, const Error& cause,
                      std::string_view target);
Error ExpectedObject(const Options& opts, const ValuePtr& v);
Error ValidationAt(const Value& v, const Error& cause);
Error ValidationBelow(const Config& tree, std::string_view field, const Error& cause);
Error PathErrorAt(const Value& v, const Error& cause);
Error InlineNeedsObject(const Config& tree, std::string_view field, std::string_view type);
Error TopLevelType(std::string_view type, const Config& tree);
// A fixed array's value that gives another number of entries.
Error ArraySizeMismatch(const Value& v, size_t found, size_t required);
Error MergeTrees(const Options& opts, Config& target, const Config& source);

}  // namespace qx::conftree::detail
