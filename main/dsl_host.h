// The host side of the DSL compiler module's calling convention.
//
// A module imports nothing and exports its memory and `allocate`, `deallocate`, `process`
// (and `init`, which the host never calls). One call (`CallPlugin`):
//   1. `allocate(len)` gives the input descriptor (offset in bits 0-31, length in 32-62);
//   2. the input is written at its offset;
//   3. `process(input descriptor)` gives the output descriptor;
//   4. the output is read at its offset and length; bit 63 set means the text is an error
//      report, which becomes the error's message.
// From step 2 on `deallocate(input)` runs on every way out, and from step 4 on
// `deallocate(output)` runs first. A trap, a missing export or a descriptor outside the
// memory is an error as well.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/wasm/wasm.h"

namespace qx::main {

// One call of an instantiated module with `input`; the output text, or the module's error
// report (or a runtime failure) as the error.
Result<std::string> CallPlugin(const wasm::Instance& instance, std::string_view input);

// Runs the modules one after another, the output of one being the input of the next, in a
// runtime made for this call and closed on every way out (no function of a module runs at
// instantiation). The last output, or the first error.
Result<std::string> LoadPlugins(std::span<const std::span<const uint8_t>> modules,
                                std::string_view input);

// Compiles a request file with the embedded DSL compiler module: the YAML of the request set,
// or the rendered "compile errors" report as the error's message.
Result<std::string> CompileDSL(std::string_view text);

}  // namespace qx::main
