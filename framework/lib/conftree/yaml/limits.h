// Bounds that keep hostile input from exhausting the stack, memory or time. No configuration
// a person writes comes near them.
#pragma once

#include <cstdint>

#include "framework/lib/conftree/config.h"

namespace qx::conftree::yaml {

// Collections open at once, in the text (the event parser) and in the decoded value (where an
// alias can nest one anchored collection inside another). The decoder recurses once per
// level (about 0.8 KiB of stack, 4.7 KiB under AddressSanitizer) and documents are read on
// task stacks, so the bound is the tree's own: whatever decodes also builds a tree.
inline constexpr int64_t kMaxDepth = conftree::kMaxDepth;

// Nodes that the decoder may produce by expanding aliases in one document (each use of an
// alias copies its anchored node again).
inline constexpr int64_t kMaxAliasNodes = 1000000;

}  // namespace qx::conftree::yaml
