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

// What the decoder may produce by expanding aliases in one document (each use of an alias
// copies its anchored node again), in bytes of the tree that will hold it: each node produced
// through an alias counts kAliasNodeBytes (what a decoded node and its tree node take, about
// 500 bytes, rounded up) plus the length of its scalar text. So a document of a few hundred
// bytes cannot make the tree take more than a few tens of MiB; the budget is about 65,000
// bare nodes, far beyond what a configuration shares through anchors.
inline constexpr int64_t kAliasNodeBytes = 512;
inline constexpr int64_t kMaxAliasBytes = int64_t{32} << 20;

}  // namespace qx::conftree::yaml
