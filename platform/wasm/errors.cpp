#include "platform/wasm/errors.h"

namespace qx::wasm {

const Error kErrUnreachable = NewError("unreachable");
const Error kErrMemoryOutOfBounds = NewError("out of bounds memory access");
const Error kErrTableOutOfBounds = NewError("out of bounds table access");
const Error kErrDivideByZero = NewError("integer divide by zero");
const Error kErrIntegerOverflow = NewError("integer overflow");
const Error kErrInvalidConversion = NewError("invalid conversion to integer");
const Error kErrUndefinedElement = NewError("undefined element");
const Error kErrUninitializedElement = NewError("uninitialized element");
const Error kErrIndirectCallTypeMismatch = NewError("indirect call type mismatch");
const Error kErrCallStackExhausted = NewError("call stack exhausted");
const Error kErrFuelExhausted = NewError("fuel exhausted");

bool IsTrap(const Error& err) {
  for (const Error* trap :
       {&kErrUnreachable, &kErrMemoryOutOfBounds, &kErrTableOutOfBounds, &kErrDivideByZero,
        &kErrIntegerOverflow, &kErrInvalidConversion, &kErrUndefinedElement,
        &kErrUninitializedElement, &kErrIndirectCallTypeMismatch, &kErrCallStackExhausted,
        &kErrFuelExhausted}) {
    if (err == *trap) return true;
  }
  return false;
}

const Error kErrMalformed = NewError("malformed module");
const Error kErrInvalid = NewError("invalid module");
const Error kErrTooLarge = NewError("module exceeds a limit");
const Error kErrImportsNotAllowed = NewError("module imports are not allowed");
const Error kErrLinkFailed = NewError("incompatible import type");
const Error kErrMemoryLimit = NewError("memory exceeds the page limit");

const Error kErrExportNotFound = NewError("export not found");
const Error kErrSignatureMismatch = NewError("arguments or results do not match the function");
const Error kErrUnsupportedType = NewError("function uses a value type the API does not carry");
const Error kErrClosed = NewError("runtime is closed");
const Error kErrBusy = NewError("runtime is already running a call");

}  // namespace qx::wasm
