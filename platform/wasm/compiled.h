// A module translated to C++ ahead of time, as the runtime sees it.
//
// tools/wasm_aot.cpp reads a module with the runtime's own decoder and writes one C++ function
// per defined function plus a CompiledModule that names them and holds the module's bytes. A
// Runtime given CompiledModules (wasm.h) runs the compiled code for an instantiation whose
// bytes equal one of them exactly; any other module runs in the interpreter.
#pragma once

#include <cstdint>
#include <span>

namespace qx::wasm {

namespace detail {
struct AotContext;
// Runs the defined function `func` with its arguments in io[0..params) and writes its
// results to io[0..results).
using AotEntry = void (*)(AotContext* ctx, uint32_t func, uint64_t* io);
}  // namespace detail

struct CompiledModule {
  std::span<const uint8_t> bytes;  // the module the code was translated from
  // Per defined function, in order: its compiled code (called through a function pointer of
  // its type by call_indirect).
  const void* const* funcs = nullptr;
  uint32_t num_funcs = 0;
  detail::AotEntry enter = nullptr;
};

}  // namespace qx::wasm
