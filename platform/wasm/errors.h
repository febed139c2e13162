// Error values of the WebAssembly layer.
//
// Traps are process-wide sentinels with the fixed texts below: a call that traps returns exactly
// one of them, so callers compare by identity (`err == kErrUnreachable`). Decoding, validation
// and instantiation failures are new errors whose text names the fault and whose cause is one
// of the module sentinels (test with `qx::Is(err, kErrMalformed)`).
#pragma once

#include "platform/base/error.h"

namespace qx::wasm {

// Traps.
extern const Error kErrUnreachable;               // "unreachable"
extern const Error kErrMemoryOutOfBounds;         // "out of bounds memory access"
extern const Error kErrTableOutOfBounds;          // "out of bounds table access"
extern const Error kErrDivideByZero;              // "integer divide by zero"
extern const Error kErrIntegerOverflow;           // "integer overflow"
extern const Error kErrInvalidConversion;         // "invalid conversion to integer"
extern const Error kErrUndefinedElement;          // "undefined element"
extern const Error kErrUninitializedElement;      // "uninitialized element"
extern const Error kErrIndirectCallTypeMismatch;  // "indirect call type mismatch"
extern const Error kErrCallStackExhausted;        // "call stack exhausted"
extern const Error kErrFuelExhausted;             // "fuel exhausted"

// Whether `err` is one of the traps above.
bool IsTrap(const Error& err);

// Module faults (causes).
extern const Error kErrMalformed;          // "malformed module": the bytes do not decode
extern const Error kErrInvalid;            // "invalid module": the module does not type-check
extern const Error kErrTooLarge;           // "module exceeds a limit": a count or size over a bound
extern const Error kErrImportsNotAllowed;  // "module imports are not allowed"
extern const Error kErrLinkFailed;         // "incompatible import type"
extern const Error kErrMemoryLimit;        // "memory exceeds the page limit"

// API misuse.
extern const Error kErrExportNotFound;     // "export not found"
extern const Error kErrSignatureMismatch;  // "arguments or results do not match the function"
extern const Error kErrUnsupportedType;    // "function uses a value type the API does not carry"
extern const Error kErrClosed;             // "runtime is closed"
extern const Error kErrBusy;               // "runtime is already running a call"

}  // namespace qx::wasm
