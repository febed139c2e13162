#include "main/dsl_host.h"

#include <algorithm>
#include <utility>

#include "compiler/module.h"
#include "compiler/src/fii/descriptor.h"
#include "framework/core/errors/errors.h"
#include "platform/format/format.h"

namespace qx::main {
namespace {

// Calls `deallocate(descriptor)` when it goes out of scope. A failing deallocate cannot
// change the outcome: the runtime and all the module's memory go away with the call anyway.
class Deallocation {
 public:
  Deallocation(const wasm::Function& deallocate, uint64_t descriptor)
      : deallocate_(deallocate), descriptor_(descriptor) {}
  Deallocation(const Deallocation&) = delete;
  Deallocation& operator=(const Deallocation&) = delete;
  ~Deallocation() {
    const wasm::Value arg = wasm::Value::I64(descriptor_);
    (void)deallocate_.Call({&arg, 1}, {});
  }

 private:
  const wasm::Function& deallocate_;
  uint64_t descriptor_;
};

}  // namespace

Result<std::string> CallPlugin(const wasm::Instance& instance, std::string_view input) {
  QX_ASSIGN_OR_RETURN(const wasm::Function allocate, instance.GetFunction("allocate"));
  QX_ASSIGN_OR_RETURN(const wasm::Function deallocate, instance.GetFunction("deallocate"));
  QX_ASSIGN_OR_RETURN(const wasm::Function process, instance.GetFunction("process"));
  QX_ASSIGN_OR_RETURN(const wasm::Memory memory, instance.GetMemory("memory"));
  if (input.size() > compiler::kMaxBufferLength) {
    return errors::Errorf("plugin input of %d bytes is too large (at most %d)", input.size(),
                          compiler::kMaxBufferLength);
  }

  wasm::Value result;
  const wasm::Value length = wasm::Value::I32(static_cast<uint32_t>(input.size()));
  QX_RETURN_IF_ERROR(allocate.Call({&length, 1}, {&result, 1}));
  const uint64_t in = result.i64();
  Deallocation free_input(deallocate, in);
  QX_RETURN_IF_ERROR(memory.Write(compiler::DescriptorOffset(in), input));

  const wasm::Value in_arg = wasm::Value::I64(in);
  QX_RETURN_IF_ERROR(process.Call({&in_arg, 1}, {&result, 1}));
  const uint64_t out = result.i64();
  Deallocation free_output(deallocate, out);
  QX_ASSIGN_OR_RETURN(std::string text, memory.ReadString(compiler::DescriptorOffset(out),
                                                          compiler::DescriptorLength(out)));
  if (compiler::DescriptorIsError(out)) return errors::New(std::move(text));
  return text;
}

wasm::Limits PluginLimits(size_t input_bytes) {
  constexpr uint64_t kFuelBase = 1'000'000'000;
  constexpr uint64_t kFuelPerByte = 50'000;
  wasm::Limits limits;
  limits.fuel = kFuelBase + kFuelPerByte * static_cast<uint64_t>(input_bytes);
  const uint64_t pages =
      kPluginBaseMemoryPages +
      (kPluginMemoryPerInputByte * input_bytes + wasm::kPageSize - 1) / wasm::kPageSize;
  limits.max_memory_pages =
      static_cast<uint32_t>(std::min<uint64_t>(pages, wasm::kMaxDeclarablePages));
  return limits;
}

Result<std::string> LoadPlugins(std::span<const std::span<const uint8_t>> modules,
                                std::string_view input) {
  return LoadPlugins(modules, input, PluginLimits(input.size()));
}

Result<std::string> LoadPlugins(std::span<const std::span<const uint8_t>> modules,
                                std::string_view input, const wasm::Limits& limits) {
  // The embedded compiler module runs as the code translated from it at build time; any
  // other module (or bytes) in the interpreter.
  const wasm::CompiledModule* const compiled[] = {&compiler::Compiled()};
  wasm::Runtime runtime(limits, compiled);  // closed by its destructor on every way out
  // The input is read where it is; only the outputs are held here.
  std::string text;
  std::string_view current = input;
  for (const std::span<const uint8_t> bytes : modules) {
    QX_ASSIGN_OR_RETURN(const wasm::Instance instance, runtime.Instantiate(bytes));
    Result<std::string> out = CallPlugin(instance, current);
    if (!out && out.error() == wasm::kErrFuelExhausted) {
      return format::Errorf(
          "plugin stopped at its step limit of %d units for an input of %d "
          "bytes: %w",
          limits.fuel, current.size(), out.error());
    }
    // A module that runs out of memory aborts, which reaches the host as a bare trap.
    if (!out && wasm::IsTrap(out.error())) {
      return format::Errorf("plugin trapped on an input of %d bytes (memory limit %d MiB): %w",
                            current.size(),
                            uint64_t{limits.max_memory_pages} * wasm::kPageSize >> 20, out.error());
    }
    if (!out) return out.error();
    text = std::move(*out);
    current = text;
  }
  if (modules.empty()) return std::string(input);
  return text;
}

Result<std::string> CompileDSL(std::string_view text) {
  // A byte order mark that an editor put before the first line marks the encoding: it is no
  // part of the first request's method or of a "#" line.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::span<const uint8_t> module = compiler::ModuleBytes();
  return LoadPlugins({&module, 1}, text);
}

}  // namespace qx::main
