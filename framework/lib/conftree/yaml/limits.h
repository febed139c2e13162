// Bounds that keep hostile input from exhausting the stack, memory or time. No configuration
// a person writes comes near them.
#pragma once

#include <cstddef>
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
// 500 bytes, rounded up) plus the length of its scalar text. The budget grows with the
// document: kMaxAliasBytes, and kAliasBytesPerInputByte for each byte of its text, about one
// node through aliases per byte written. A large configuration that shares a block through
// anchors many times (thousands of requests with one header list) stays within it, while an
// expansion that grows faster than its text (nested anchors, each using the one before many
// times) meets it after a few tens of MiB for a document of a few hundred bytes.
inline constexpr int64_t kAliasNodeBytes = 512;
inline constexpr int64_t kMaxAliasBytes = int64_t{32} << 20;
inline constexpr int64_t kAliasBytesPerInputByte = kAliasNodeBytes;

// The alias budget of a document of `input_bytes` bytes.
inline constexpr int64_t AliasBudget(size_t input_bytes) {
  return kMaxAliasBytes + kAliasBytesPerInputByte * static_cast<int64_t>(input_bytes);
}

}  // namespace qx::conftree::yaml
