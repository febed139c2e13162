// Validation and translation of one function body (internal to platform/wasm).
#pragma once

#include "platform/base/error.h"
#include "platform/wasm/module.h"
#include "platform/wasm/reader.h"

namespace qx::wasm::detail {

struct CompileContext {
  const Module* module = nullptr;
  bool has_data_count = false;
  uint32_t data_count = 0;
  // Emit fuel charges at each function entry and loop head (wasm.h, Limits::fuel).
  bool metered = false;
};

// Validates the body in `body` (locals declarations and code up to the final `end`, which must
// be the last byte) of the defined function `code` (type_index already set) and fills in its
// instruction records and frame sizes. Errors wrap kErrMalformed, kErrInvalid or kErrTooLarge.
Error CompileFunction(const CompileContext& ctx, Reader body, FuncCode* code);

// Shared error constructors of the decoder and the compiler.
Error MalformedError(const char* what, size_t offset);
Error InvalidError(const std::string& what, size_t offset);
Error TooLargeError(const char* what);

}  // namespace qx::wasm::detail
