// Decoding of a YAML document into plain values.
#pragma once

#include <string_view>

#include "framework/lib/conftree/parse/any.h"
#include "platform/base/result.h"

namespace qx::conftree::yaml {

// Decodes the first document of `input` into a plain value: null, bool, int64, uint64 (only
// from 2^63 up), double, text, lists, and maps from key text to value.
//
// Mapping keys are the texts they were written with, never resolved values: a plain key keeps
// its characters, a quoted key keeps its quote characters around its text, an alias key is
// the empty text; a later pair with the same key text replaces an earlier one. Values are
// resolved by resolve.h. Merge keys ("<<", plain or tagged !!merge) merge a mapping, an alias
// of one, or a sequence of those (the earliest wins) at their place in the order. Aliases are
// expanded by decoding their anchored node again at each use.
//
// An empty input, comments only or an empty document give null. Errors: parse problems as
// "line N: <problem>" (no prefix on line 0); decoding problems as "yaml: <message>". Alias
// expansion is bounded: more than kMaxAliasBytes produced through aliases (limits.h says how
// nodes are counted) fails with "yaml: aliases expand to more than 32 MiB of configuration
// (512 bytes per node plus its text)", and a value nested deeper than kMaxDepth fails.
Result<parse::Any> Decode(std::string_view input);

}  // namespace qx::conftree::yaml
