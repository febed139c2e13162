// Running compiled code: a context per call and a native stack of the Store's own.
//
// The interpreter's call depth costs it value-stack slots only; compiled code takes a native
// frame per wasm call too. So that the interpreter's limits stay the ones that hold, the code
// runs on a stack mapped for the Store, large enough for max_call_depth frames of the size
// kFrameBytes allows, and every frame checks that it lies above the stack's low end (plus a
// margin for the runtime functions it calls) before it does anything.
#include "platform/wasm/aot.h"

#include <ucontext.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>

#include "platform/wasm/compiled.h"
#include "platform/wasm/limits.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define QX_WASM_ASAN 1
#endif

namespace qx::wasm::detail {
namespace {

// Native stack bytes a compiled frame may take (the largest translated frame is far smaller),
// and the room kept below the deepest frame for what it calls (memory.grow's realloc).
constexpr size_t kFrameBytes = 2048;
constexpr size_t kMarginBytes = 256 * 1024;

struct Call {
  AotContext* ctx;
  AotEntry enter;
  uint32_t func;
  uint64_t* io;
  ucontext_t caller;
  ucontext_t callee;
  bool trapped = false;
#ifdef QX_WASM_ASAN
  void* fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
#endif
};

void RunOnStack(unsigned hi, unsigned lo) {
  Call* call = reinterpret_cast<Call*>((static_cast<uintptr_t>(hi) << 32) | lo);
#ifdef QX_WASM_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &call->caller_bottom, &call->caller_size);
#endif
  if (setjmp(call->ctx->trap_jump) == 0) {
    call->enter(call->ctx, call->func, call->io);
  } else {
    call->trapped = true;
  }
#ifdef QX_WASM_ASAN
  __sanitizer_start_switch_fiber(nullptr, call->caller_bottom, call->caller_size);
#endif
  // Returning resumes call->caller (uc_link).
}

}  // namespace

void AotTrap(AotContext* c, const Error& err) {
  c->trap = &err;
  std::longjmp(c->trap_jump, 1);
}

Error ExecuteCompiled(Store& store, FuncInst* func) {
  Instance* inst = func->inst;
  const size_t stack_bytes = size_t{store.max_depth()} * kFrameBytes + 2 * kMarginBytes;
  char* stack = store.NativeStack(stack_bytes);
  if (stack == nullptr) return kErrCallStackExhausted;

  AotContext ctx;
  ctx.inst = inst;
  ctx.memory = inst->memory;
  ctx.globals = inst->globals.data();
  ctx.fuel = store.fuel() != 0 ? store.fuel() : UINT64_MAX;
  ctx.stack_slots = store.stack_slots();
  ctx.max_depth = store.max_depth();
  ctx.stack_limit = reinterpret_cast<uintptr_t>(stack) + kMarginBytes;

  Call call;
  call.ctx = &ctx;
  call.enter = inst->compiled->enter;
  call.func = static_cast<uint32_t>(func->code - inst->module->codes.data());
  call.io = store.stack();
  if (getcontext(&call.callee) != 0) return kErrCallStackExhausted;
  call.callee.uc_stack.ss_sp = stack;
  call.callee.uc_stack.ss_size = store.native_stack_size();
  call.callee.uc_link = &call.caller;
  const auto addr = reinterpret_cast<uintptr_t>(&call);
  makecontext(&call.callee, reinterpret_cast<void (*)()>(&RunOnStack), 2,
              static_cast<unsigned>(addr >> 32), static_cast<unsigned>(addr));
#ifdef QX_WASM_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, stack, store.native_stack_size());
#endif
  swapcontext(&call.caller, &call.callee);
#ifdef QX_WASM_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  if (call.trapped) return *ctx.trap;
  return Error();
}

}  // namespace qx::wasm::detail
