// The WebAssembly decoder and validator: any bytes give a module or an error of the three
// kinds the contract names.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fuzz/check.h"
#include "platform/wasm/errors.h"
#include "platform/wasm/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::wasm;
  detail::TypeRegistry registry;
  qx::Result<std::unique_ptr<detail::Module>> m =
      detail::DecodeModule(std::span<const uint8_t>(data, size), registry);
  if (m.has_value()) return 0;
  const qx::Error& err = m.error();
  QX_FUZZ_CHECK(qx::Is(err, kErrMalformed) || qx::Is(err, kErrInvalid) || qx::Is(err, kErrTooLarge),
                "a decoding error of another kind");
  return 0;
}
