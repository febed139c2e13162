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

// The limits of the runtime LoadPlugins makes for an input of `input_bytes`: the defaults,
// fuel (wasm.h) of 10^9 units plus 50,000 per input byte, and memory of kPluginBaseMemoryPages
// plus kPluginMemoryPerInputByte bytes per input byte (at most the 4 GiB a module can address).
// The DSL compiler module spends about 5,000 units per byte (3,000 for a file of errors), and
// holds about 20 bytes per byte of a body that the YAML must escape byte by byte and up to
// about 150 per byte of a file of the shortest one-line requests, so a request file of any
// size has what it needs, while a module that loops or whose work or memory grows faster than
// its input stops with an error instead of holding the run or the machine's memory.
inline constexpr uint32_t kPluginBaseMemoryPages = wasm::kDefaultMaxMemoryPages;
inline constexpr uint64_t kPluginMemoryPerInputByte = 256;
wasm::Limits PluginLimits(size_t input_bytes);

// Runs the modules one after another, the output of one being the input of the next, in a
// runtime made for this call with `limits` (PluginLimits of the input by default) and closed
// on every way out (no function of a module runs at instantiation). The embedded compiler
// module runs compiled (compiler/module.h), with the interpreter's results. The last output, or the
// first error; running out of fuel gives "plugin stopped at its step limit of N units for an
// input of M bytes: fuel exhausted" (wrapping wasm::kErrFuelExhausted), and any other trap
// "plugin trapped on an input of M bytes (memory limit L MiB): <trap>" (wrapping it).
Result<std::string> LoadPlugins(std::span<const std::span<const uint8_t>> modules,
                                std::string_view input);
Result<std::string> LoadPlugins(std::span<const std::span<const uint8_t>> modules,
                                std::string_view input, const wasm::Limits& limits);

// Compiles a request file with the embedded DSL compiler module: the YAML of the request set,
// or the rendered "compile errors" report as the error's message. A UTF-8 byte order mark at
// the start of the text is passed over.
Result<std::string> CompileDSL(std::string_view text);

}  // namespace qx::main
