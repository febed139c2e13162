// The DSL compiler module: the wasm32 build of compiler/src, embedded into the binary.
// It imports nothing and exports its memory and `allocate`, `deallocate`, `init`, `process`
// (calling convention: compiler/src/fii/descriptor.h).
#pragma once

#include <cstdint>
#include <span>

namespace qx::compiler {

// The module's bytes; valid for the life of the process.
std::span<const uint8_t> ModuleBytes();

}  // namespace qx::compiler
