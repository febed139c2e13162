// The module's exports (built for wasm32 only): allocate, deallocate, init and process, plus
// the linear memory, which the linker exports as "memory".
//
// Buffers handed out stay reserved until the module instance is closed; `deallocate` does
// nothing, since the host runs one instance per request file and drops it afterwards.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "compiler/src/compiler/report.h"
#include "compiler/src/fii/descriptor.h"
#include "compiler/src/lib/process.h"

namespace {

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// A zero-filled buffer of `length` bytes; the length 0 gives the offset 1 and reserves
// nothing. A length of 2^31 or more, or memory that cannot grow, traps.
extern "C" __attribute__((export_name("allocate"))) uint64_t allocate(uint32_t length) {
  if (length == 0) return qx::compiler::PackDescriptor(1, 0);
  if (length > qx::compiler::kMaxBufferLength) __builtin_trap();
  void* p = std::calloc(length, 1);
  if (p == nullptr) __builtin_trap();
  return qx::compiler::PackDescriptor(Address(p), length);
}

extern "C" __attribute__((export_name("deallocate"))) void deallocate(uint64_t) {}

// Installs the report renderer's settings (no colour, Unicode, 80 columns). Optional: the
// first report installs them when nobody did.
extern "C" __attribute__((export_name("init"))) void init() {
  qx::compiler::InstallReportStyle(qx::compiler::ReportStyle());
}

// Compiles the request file in the input buffer; the result describes the YAML text, or the
// report with bit 63 set. An input descriptor with bit 63 set traps.
extern "C" __attribute__((export_name("process"))) uint64_t process(uint64_t input) {
  if (qx::compiler::DescriptorIsError(input)) __builtin_trap();
  const uint32_t length = qx::compiler::DescriptorLength(input);
  const char* data =
      length == 0 ? ""
                  : reinterpret_cast<const char*>(uintptr_t{qx::compiler::DescriptorOffset(input)});
  qx::compiler::ProcessResult result = qx::compiler::Process(std::string_view(data, length));
  if (result.text.size() > qx::compiler::kMaxBufferLength) __builtin_trap();
  const auto out_length = static_cast<uint32_t>(result.text.size());
  if (out_length == 0) return qx::compiler::PackDescriptor(1, 0, result.is_error);
  // The text is handed out where it was written: a copy would hold the output twice in the
  // memory, which is never given back. Its string stays reserved, as every buffer does.
  auto* held = new std::string(std::move(result.text));
  return qx::compiler::PackDescriptor(Address(held->data()), out_length, result.is_error);
}
