// Bounds that keep hostile input from exhausting the stack, memory or time. No configuration
// a person writes comes near them.
#pragma once

#include <cstdint>

namespace qx::conftree::yaml {

// Collections open at once, in the text (the event parser) and in the decoded value (where an
// alias can nest one anchored collection inside another).
inline constexpr int64_t kMaxDepth = 1000;

// Nodes that the decoder may produce by expanding aliases in one document (each use of an
// alias copies its anchored node again).
inline constexpr int64_t kMaxAliasNodes = 1000000;

}  // namespace qx::conftree::yaml
