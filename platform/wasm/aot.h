// What the C++ written by tools/wasm_aot.cpp calls (internal to platform/wasm and the code the
// tool writes).
//
// The translated code mirrors the interpreter record by record: the same bounds checks on the
// same 64-bit slot values, the same fuel charges at the same points, the same call depth and
// value stack checks on entering a function, and the same trap sentinels. Only the operand
// stack and the locals become C++ variables. A trap leaves the code by AotTrap, which jumps
// back to ExecuteCompiled; the translated code holds no objects with destructors.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/wasm/compiled.h"
#include "platform/wasm/errors.h"
#include "platform/wasm/numeric.h"
#include "platform/wasm/store.h"

namespace qx::wasm::detail {

struct AotContext {
  std::jmp_buf trap_jump;
  const Error* trap = nullptr;
  Instance* inst = nullptr;
  MemoryInst* memory = nullptr;
  GlobalInst* const* globals = nullptr;
  uint64_t fuel = 0;         // units left; unmetered runs start at the largest value
  uint64_t stack_slots = 0;  // value stack slots of the Store
  uint32_t max_depth = 0;
  uintptr_t stack_limit = 0;  // lowest native frame address allowed
};

// Leaves the compiled code with the trap `err`.
[[noreturn]] void AotTrap(AotContext* c, const Error& err);

// Runs `func`, a function of an instance made from a CompiledModule, like Execute
// (store.h): arguments in store.stack()[0..params), results in store.stack()[0..results).
Error ExecuteCompiled(Store& store, FuncInst* func);

// The checks of entering a function whose frame (params, locals, operands) takes
// `frame_slots` value slots from slot `fp` at call depth `depth`, as the interpreter makes them.
// `frame` is the native frame's address: the native stack is sized so that no check of the
// interpreter's passes when it runs out.
inline void AotEnter(AotContext* c, uint32_t depth, uint64_t fp, uint32_t frame_slots,
                     const void* frame) {
  if (depth >= c->max_depth || c->stack_slots - fp < frame_slots ||
      reinterpret_cast<uintptr_t>(frame) < c->stack_limit) {
    AotTrap(c, kErrCallStackExhausted);
  }
}

inline void AotFuel(AotContext* c, uint64_t units) {
  if (c->fuel < units) AotTrap(c, kErrFuelExhausted);
  c->fuel -= units;
}

template <class T>
inline uint64_t AotLoad(AotContext* c, const uint8_t* mem, uint64_t mem_size, uint64_t addr,
                        uint64_t offset) {
  uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(addr)) + offset;
  if (ea + sizeof(T) > mem_size) AotTrap(c, kErrMemoryOutOfBounds);
  T v;
  std::memcpy(&v, mem + ea, sizeof(T));
  if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  } else {
    return static_cast<uint64_t>(v);
  }
}

template <class T>
inline void AotStore(AotContext* c, uint8_t* mem, uint64_t mem_size, uint64_t addr, uint64_t offset,
                     uint64_t value) {
  uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(addr)) + offset;
  if (ea + sizeof(T) > mem_size) AotTrap(c, kErrMemoryOutOfBounds);
  T v = static_cast<T>(value);
  std::memcpy(mem + ea, &v, sizeof(T));
}

inline uint64_t AotMemoryGrow(AotContext* c, uint64_t delta) {
  int64_t old = c->memory->Grow(static_cast<uint32_t>(delta));
  return old < 0 ? 0xFFFFFFFFu : static_cast<uint64_t>(old);
}

inline void AotMemoryFill(AotContext* c, uint64_t d, uint64_t val, uint64_t n) {
  d = static_cast<uint32_t>(d);
  n = static_cast<uint32_t>(n);
  if (d + n > c->memory->size) AotTrap(c, kErrMemoryOutOfBounds);
  std::memset(c->memory->data + d, static_cast<uint8_t>(val), n);
}

inline void AotMemoryCopy(AotContext* c, uint64_t d, uint64_t s, uint64_t n) {
  d = static_cast<uint32_t>(d);
  s = static_cast<uint32_t>(s);
  n = static_cast<uint32_t>(n);
  uint64_t size = c->memory->size;
  if (s + n > size || d + n > size) AotTrap(c, kErrMemoryOutOfBounds);
  std::memmove(c->memory->data + d, c->memory->data + s, n);
}

inline void AotMemoryInit(AotContext* c, uint32_t seg, uint64_t d, uint64_t s, uint64_t n) {
  d = static_cast<uint32_t>(d);
  s = static_cast<uint32_t>(s);
  n = static_cast<uint32_t>(n);
  const DataInst& data = c->inst->datas[seg];
  if (s + n > data.size || d + n > c->memory->size) AotTrap(c, kErrMemoryOutOfBounds);
  if (n != 0) std::memcpy(c->memory->data + d, data.bytes + s, n);
}

// The compiled code of table element `idx` for a call_indirect of type `type_index`.
inline const void* AotIndirect(AotContext* c, uint64_t idx, uint32_t type_index) {
  uint32_t i = static_cast<uint32_t>(idx);
  const TableInst* t = c->inst->table;
  if (i >= t->elems.size()) AotTrap(c, kErrUndefinedElement);
  const FuncInst* callee = t->elems[i];
  if (callee == nullptr) AotTrap(c, kErrUninitializedElement);
  if (callee->type_id != c->inst->module->type_ids[type_index]) {
    AotTrap(c, kErrIndirectCallTypeMismatch);
  }
  return callee->aot;
}

// The numeric instructions that can trap, as the interpreter computes them.
inline uint64_t AotI32DivS(AotContext* c, uint64_t av, uint64_t bv) {
  uint32_t a = static_cast<uint32_t>(av), b = static_cast<uint32_t>(bv);
  if (b == 0) AotTrap(c, kErrDivideByZero);
  if (a == 0x80000000u && b == 0xFFFFFFFFu) AotTrap(c, kErrIntegerOverflow);
  return static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int32_t>(b));
}
inline uint64_t AotI32DivU(AotContext* c, uint64_t av, uint64_t bv) {
  uint32_t a = static_cast<uint32_t>(av), b = static_cast<uint32_t>(bv);
  if (b == 0) AotTrap(c, kErrDivideByZero);
  return a / b;
}
inline uint64_t AotI32RemS(AotContext* c, uint64_t av, uint64_t bv) {
  uint32_t a = static_cast<uint32_t>(av), b = static_cast<uint32_t>(bv);
  if (b == 0) AotTrap(c, kErrDivideByZero);
  return b == 0xFFFFFFFFu
             ? 0
             : static_cast<uint32_t>(static_cast<int32_t>(a) % static_cast<int32_t>(b));
}
inline uint64_t AotI32RemU(AotContext* c, uint64_t av, uint64_t bv) {
  uint32_t a = static_cast<uint32_t>(av), b = static_cast<uint32_t>(bv);
  if (b == 0) AotTrap(c, kErrDivideByZero);
  return a % b;
}
inline uint64_t AotI64DivS(AotContext* c, uint64_t a, uint64_t b) {
  if (b == 0) AotTrap(c, kErrDivideByZero);
  if (a == 0x8000000000000000u && b == ~uint64_t{0}) AotTrap(c, kErrIntegerOverflow);
  return static_cast<uint64_t>(static_cast<int64_t>(a) / static_cast<int64_t>(b));
}
inline uint64_t AotI64DivU(AotContext* c, uint64_t a, uint64_t b) {
  if (b == 0) AotTrap(c, kErrDivideByZero);
  return a / b;
}
inline uint64_t AotI64RemS(AotContext* c, uint64_t a, uint64_t b) {
  if (b == 0) AotTrap(c, kErrDivideByZero);
  return b == ~uint64_t{0}
             ? 0
             : static_cast<uint64_t>(static_cast<int64_t>(a) % static_cast<int64_t>(b));
}
inline uint64_t AotI64RemU(AotContext* c, uint64_t a, uint64_t b) {
  if (b == 0) AotTrap(c, kErrDivideByZero);
  return a % b;
}

// Trapping float-to-int, with the interpreter's bounds (exclusive limits exact in the source
// type): NaN is an invalid conversion, a truncation outside the target range an overflow.
template <class From, class To>
inline uint64_t AotTrunc(AotContext* c, From f, bool lo_ok, From hi) {
  if (std::isnan(f)) AotTrap(c, kErrInvalidConversion);
  if (!(lo_ok && f < hi)) AotTrap(c, kErrIntegerOverflow);
  uint64_t r = static_cast<uint64_t>(static_cast<To>(f));
  if (sizeof(To) == 4) r = static_cast<uint32_t>(r);
  return r;
}
#define QX_WASM_AOT_TRUNC_(name, sat, From, as, To, lo_ok, hi) \
  inline uint64_t Aot##name(AotContext* c, uint64_t a) {       \
    From f = numeric::as(a);                                   \
    return AotTrunc<From, To>(c, f, lo_ok, hi);                \
  }
QX_WASM_TRUNC_OPS(QX_WASM_AOT_TRUNC_)
#undef QX_WASM_AOT_TRUNC_

}  // namespace qx::wasm::detail
