// Named bounds of the WebAssembly layer.
//
// The decoder checks every count and size it reads against these bounds (and against the bytes
// that are left) before it allocates anything for it, so a malformed or hostile module can make
// it allocate at most a small multiple of its own size. The run-time bounds (memory pages, call
// depth, value stack) are defaults of `qx::wasm::Limits` and can be lowered per runtime.
#pragma once

#include <cstdint>

namespace qx::wasm {

// Decoding bounds: a module beyond any of them is refused as too large.
inline constexpr uint32_t kMaxTypes = 100000;
inline constexpr uint32_t kMaxFunctions = 100000;
inline constexpr uint32_t kMaxImports = 100000;
inline constexpr uint32_t kMaxExports = 100000;
inline constexpr uint32_t kMaxGlobals = 100000;
inline constexpr uint32_t kMaxDataSegments = 100000;
inline constexpr uint32_t kMaxElemSegments = 100000;
inline constexpr uint32_t kMaxParams = 1000;
inline constexpr uint32_t kMaxResults = 1000;
// Locals of one function, parameters included.
inline constexpr uint32_t kMaxLocals = 50000;
// Nesting of blocks, loops and ifs in one function body.
inline constexpr uint32_t kMaxBlockDepth = 10000;
// Entries of one br_table.
inline constexpr uint32_t kMaxBrTableTargets = 100000;
// Initial size of a table, in elements (8 MiB of references).
inline constexpr uint32_t kMaxTableElements = 1000000;
// Size of a name (import, export, custom section), in bytes.
inline constexpr uint32_t kMaxNameBytes = 100000;
// Operand stack height of one function (values live at the same time).
inline constexpr uint32_t kMaxOperandHeight = 100000;

// The largest memory a module may declare: 65536 pages of 64 KiB (4 GiB).
inline constexpr uint32_t kPageSize = 65536;
inline constexpr uint32_t kMaxDeclarablePages = 65536;

// Run-time defaults.
// Pages a memory may have at most (initial or grown); 4096 pages are 256 MiB.
inline constexpr uint32_t kDefaultMaxMemoryPages = 4096;
// Nested wasm calls at most; deeper calls trap with kErrCallStackExhausted.
inline constexpr uint32_t kDefaultMaxCallDepth = 20000;
// 64-bit slots of the value stack (locals and operands of all active frames): 8 MiB.
inline constexpr uint32_t kDefaultValueStackSlots = 1u << 20;

}  // namespace qx::wasm
