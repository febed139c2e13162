// The nesting bound shared by the whole configuration stack. It lives here, in the lowest
// configuration package, so that the value parser, the tree (conftree::kMaxDepth) and the
// YAML reader (yaml::kMaxDepth) all name one number.
#pragma once

#include <cstdint>

namespace qx::conftree::parse {

// Lists and objects open at once in one value text: the outermost "[" or "{" is level 1.
// The parser recurses once per level and values are read on task stacks of 256 KiB, so a
// deeper text fails with "exceeded maximum nesting depth of 64" instead of overflowing it.
inline constexpr int64_t kMaxDepth = 64;

}  // namespace qx::conftree::parse
