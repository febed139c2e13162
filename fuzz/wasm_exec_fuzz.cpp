// Instantiating what the WebAssembly decoder takes and calling each exported function (with
// zero arguments of its types), under a step limit: every call ends with results, a trap or
// an error, and the runtime stays usable after a trap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/check.h"
#include "platform/wasm/module.h"
#include "platform/wasm/wasm.h"

namespace {

// Enough for every module the corpus holds to do real work, small enough that a module that
// loops runs out well inside the per-input time limit.
constexpr uint64_t kFuel = 1'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::wasm;
  std::span<const uint8_t> bytes(data, size);
  detail::TypeRegistry registry;
  qx::Result<std::unique_ptr<detail::Module>> m = detail::DecodeModule(bytes, registry);
  if (!m.has_value()) return 0;

  Limits limits;
  limits.fuel = kFuel;
  limits.max_memory_pages = 256;  // 16 MiB
  Runtime rt(limits);
  qx::Result<Instance> inst = rt.Instantiate(bytes);
  if (!inst.has_value()) return 0;
  for (const detail::Export& e : (*m)->exports) {
    if (e.kind != detail::ExternKind::kFunc) continue;
    const detail::FuncType& type = (*m)->types[(*m)->func_types[e.index]];
    std::vector<Value> args;
    bool supported = true;
    for (detail::ValType t : type.params) {
      if (t == detail::ValType::kI32) {
        args.push_back(Value::I32(0));
      } else if (t == detail::ValType::kI64) {
        args.push_back(Value::I64(0));
      } else {
        supported = false;
      }
    }
    for (detail::ValType t : type.results) {
      supported = supported && (t == detail::ValType::kI32 || t == detail::ValType::kI64);
    }
    if (!supported) continue;
    qx::Result<Function> fn = inst->GetFunction(e.name);
    QX_FUZZ_CHECK(fn.has_value(), "an exported function is not found");
    std::vector<Value> results(type.results.size());
    (void)fn->Call(args, results);
  }
  rt.Close();
  return 0;
}
