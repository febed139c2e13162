// The DSL compiler module: the wasm32 build of compiler/src, embedded into the binary together
// with its translation to C++ made at build time (platform/wasm/tools/wasm_aot.cpp).
// It imports nothing and exports its memory and `allocate`, `deallocate`, `init`, `process`
// (calling convention: compiler/src/fii/descriptor.h).
#pragma once

#include <cstdint>
#include <span>

#include "platform/wasm/compiled.h"

namespace qx::compiler {

// The module's bytes; valid for the life of the process.
std::span<const uint8_t> ModuleBytes();

// The compiled form of ModuleBytes(), for a wasm::Runtime (wasm.h); valid for the process.
const wasm::CompiledModule& Compiled();

}  // namespace qx::compiler
