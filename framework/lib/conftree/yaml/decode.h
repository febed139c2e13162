// Decoding of a YAML document into plain values, or straight into typed storage.
#pragma once

#include <functional>
#include <string_view>

#include "framework/lib/conftree/node_decode.h"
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
// expansion is bounded: more than AliasBudget(input.size()) produced through aliases
// (limits.h says how nodes are counted and how the budget grows with the input) fails with
// "yaml: aliases expand to more than N MiB of configuration (512 bytes per node plus its
// text)", N the budget (32 for a small document), and a value nested deeper than kMaxDepth
// fails.
Result<parse::Any> Decode(std::string_view input);

// --- typed decoding (node_decode.h says what each node becomes) ---

using conftree::DecodeFunc;
using conftree::Decoder;
using conftree::MapItem;
using conftree::TypeError;

// Hands the first document's root node to `fn`; an input without a document calls nothing.
// Parse problems and decoding failures are as for Decode; when `fn` succeeds, the type errors
// recorded meanwhile come back as one TypeError.
Error DecodeTyped(std::string_view input, const std::function<Error(NodeSource& root)>& fn);

// The first document of `input` decoded straight into `out` by its type: whatever fits is
// stored, and the nodes that did not fit come back together as one TypeError ("yaml: unmarshal
// errors:\n  line 2: cannot unmarshal !!str `x` into int64").
template <class T>
Error Unmarshal(std::string_view input, T* out) {
  return DecodeTyped(input, [out](NodeSource& root) {
    bool good = true;
    return DecodeNode(*out, root, good);
  });
}

}  // namespace qx::conftree::yaml
