// The interpreter loop: direct-threaded dispatch over the records of code.h.
//
// Registers of the loop: pc (current record), sp (next free value slot), fp (first local of
// the current frame), the current instance and its memory's base and size. Values are 64-bit
// slots; an i32 or f32 lives in the low half and every reader truncates, so producers need not
// clear the upper half. All arithmetic is done on unsigned types with explicit masks, which
// gives WebAssembly's wrapping semantics without undefined behaviour.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/wasm/code.h"
#include "platform/wasm/errors.h"
#include "platform/wasm/numeric.h"
#include "platform/wasm/store.h"

namespace qx::wasm::detail {

using namespace numeric;  // NOLINT: the op expressions name its helpers

namespace {

// The loop itself. With `table_out` set it only reports its handler addresses (which exist
// only inside this function) and runs nothing.
Error Run(Store* store_ptr, FuncInst* entry, const void* const** table_out) {
  static const void* const kHandlers[] = {
#define QX_WASM_LABEL_(name, ...) &&op_##name,
      QX_WASM_ALL_OPS(QX_WASM_LABEL_)
#undef QX_WASM_LABEL_
  };
  static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == static_cast<size_t>(Op::kCount));
  if (table_out != nullptr) {
    *table_out = kHandlers;
    return Error();
  }
  Store& store = *store_ptr;

  uint64_t* const stack_base = store.stack();
  uint64_t* const stack_end = store.stack_end();
  Frame* const frames = store.frames();
  const uint32_t max_depth = store.max_depth();

  if (entry->host != nullptr) {
    return entry->host(entry->host_ctx, *entry, stack_base);
  }

  const Error* trap = nullptr;
  uint32_t depth = 0;
  Instance* inst = entry->inst;
  uint8_t* mem = inst->memory->data;
  uint64_t mem_size = inst->memory->size;
  uint64_t* fp = stack_base;
  uint64_t* sp = stack_base + entry->num_params;
  const Slot* pc;
  const FuncCode* fc = entry->code;
  uint64_t nres = 0;
  FuncInst* callee = nullptr;
  const Slot* ret_pc = nullptr;
  // Only metered code holds Fuel records (wasm.h), so unmetered runs never read it.
  uint64_t fuel = store.fuel();

#define NEXT() goto * pc->handler
#define TRAP(e)   \
  do {            \
    trap = &(e);  \
    goto do_trap; \
  } while (0)
#define RELOAD_MEMORY()            \
  do {                             \
    mem = inst->memory->data;      \
    mem_size = inst->memory->size; \
  } while (0)

  if (static_cast<uint64_t>(stack_end - fp) < fc->frame_slots) return kErrCallStackExhausted;
  for (uint32_t i = 0; i < fc->num_locals; ++i) *sp++ = 0;
  pc = fc->code.data();
  NEXT();

  // Enters the wasm function `fc` whose arguments are on the stack; the caller continues at
  // ret_pc in instance `caller`.
#define ENTER(caller)                                               \
  do {                                                              \
    if (depth + 1 >= max_depth) TRAP(kErrCallStackExhausted);       \
    uint64_t* nfp = sp - fc->num_params;                            \
    if (static_cast<uint64_t>(stack_end - nfp) < fc->frame_slots) { \
      TRAP(kErrCallStackExhausted);                                 \
    }                                                               \
    frames[depth++] = Frame{ret_pc, fp, caller};                    \
    fp = nfp;                                                       \
    for (uint32_t i_ = 0; i_ < fc->num_locals; ++i_) *sp++ = 0;     \
    pc = fc->code.data();                                           \
    NEXT();                                                         \
  } while (0)

#define DROP_KEEP(drop, keep)                                 \
  do {                                                        \
    uint64_t d_ = (drop), k_ = (keep);                        \
    uint64_t* src_ = sp - k_;                                 \
    uint64_t* dst_ = src_ - d_;                               \
    for (uint64_t j_ = 0; j_ < k_; ++j_) dst_[j_] = src_[j_]; \
    sp -= d_;                                                 \
  } while (0)

#define I32(v) static_cast<uint32_t>(v)
#define S32(v) static_cast<int32_t>(static_cast<uint32_t>(v))
#define S64(v) static_cast<int64_t>(v)

#define UNOP(name, expr) \
  op_##name : {          \
    uint64_t a = sp[-1]; \
    (void)a;             \
    sp[-1] = (expr);     \
    pc += 1;             \
    NEXT();              \
  }
#define BINOP(name, expr) \
  op_##name : {           \
    uint64_t b = sp[-1];  \
    uint64_t a = sp[-2];  \
    --sp;                 \
    sp[-1] = (expr);      \
    pc += 1;              \
    NEXT();               \
  }

op_Unreachable:
  TRAP(kErrUnreachable);

op_Fuel:
  if (fuel < pc[1].u) TRAP(kErrFuelExhausted);
  fuel -= pc[1].u;
  pc += 2;
  NEXT();

op_Br:
  pc += pc[1].i;
  NEXT();
op_BrDK:
  DROP_KEEP(pc[2].u, pc[3].u);
  pc += pc[1].i;
  NEXT();
op_BrIf:
  if (I32(*--sp) != 0) {
    pc += pc[1].i;
  } else {
    pc += 2;
  }
  NEXT();
op_BrIfDK:
  if (I32(*--sp) != 0) {
    DROP_KEEP(pc[2].u, pc[3].u);
    pc += pc[1].i;
  } else {
    pc += 4;
  }
  NEXT();
op_BrUnless:
  if (I32(*--sp) == 0) {
    pc += pc[1].i;
  } else {
    pc += 2;
  }
  NEXT();
op_BrTable : {
  uint64_t idx = I32(*--sp);
  uint64_t n = pc[1].u;
  if (idx > n) idx = n;
  const Slot* e = pc + 2 + idx * 3;
  if (e[1].u == UINT64_MAX) {
    nres = e[2].u;
    goto do_return;
  }
  DROP_KEEP(e[1].u, e[2].u);
  pc += e[0].i;
  NEXT();
}
op_Return:
  nres = pc[1].u;
do_return : {
  uint64_t* src = sp - nres;
  for (uint64_t i = 0; i < nres; ++i) fp[i] = src[i];
  sp = fp + nres;
  if (depth == 0) return Error();
  const Frame& fr = frames[--depth];
  pc = fr.pc;
  fp = fr.fp;
  inst = fr.inst;
  RELOAD_MEMORY();
  NEXT();
}
op_Call:
  fc = static_cast<const FuncCode*>(pc[1].ptr);
  ret_pc = pc + 2;
  ENTER(inst);
op_CallImport:
  callee = inst->funcs[pc[1].u];
  ret_pc = pc + 2;
  goto call_func;
op_CallIndirect : {
  uint32_t idx = I32(*--sp);
  const TableInst* t = inst->table;
  if (idx >= t->elems.size()) TRAP(kErrUndefinedElement);
  callee = t->elems[idx];
  if (callee == nullptr) TRAP(kErrUninitializedElement);
  if (callee->type_id != pc[1].u) TRAP(kErrIndirectCallTypeMismatch);
  ret_pc = pc + 2;
  goto call_func;
}
call_func:
  if (callee->host != nullptr) {
    uint64_t* io = sp - callee->num_params;
    if (static_cast<uint64_t>(stack_end - io) < callee->num_results) {
      TRAP(kErrCallStackExhausted);
    }
    {
      // Scoped so that the dispatch below leaves no live destructor behind (an indirect goto
      // may not jump out of one).
      Error err = callee->host(callee->host_ctx, *callee, io);
      if (err) return err;  // a host failure ends the call like a trap, with the host's error
    }
    sp = io + callee->num_results;
    pc = ret_pc;
    RELOAD_MEMORY();
    NEXT();
  }
  {
    Instance* caller = inst;
    fc = callee->code;
    if (callee->inst != inst) {
      inst = callee->inst;
      RELOAD_MEMORY();
    }
    ENTER(caller);
  }

op_Drop:
  --sp;
  pc += 1;
  NEXT();
op_Select : {
  uint32_t c = I32(sp[-1]);
  sp -= 2;
  if (c == 0) sp[-1] = sp[0];
  pc += 1;
  NEXT();
}
op_LocalGet:
  *sp++ = fp[pc[1].u];
  pc += 2;
  NEXT();
op_LocalSet:
  fp[pc[1].u] = *--sp;
  pc += 2;
  NEXT();
op_LocalTee:
  fp[pc[1].u] = sp[-1];
  pc += 2;
  NEXT();
op_GlobalGet:
  *sp++ = inst->globals[pc[1].u]->value;
  pc += 2;
  NEXT();
op_GlobalSet:
  inst->globals[pc[1].u]->value = *--sp;
  pc += 2;
  NEXT();
op_Const:
  *sp++ = pc[1].u;
  pc += 2;
  NEXT();

#define LOAD(name, T, conv)                                     \
  op_##name : {                                                 \
    uint64_t ea = static_cast<uint64_t>(I32(sp[-1])) + pc[1].u; \
    if (ea + sizeof(T) > mem_size) TRAP(kErrMemoryOutOfBounds); \
    T v;                                                        \
    std::memcpy(&v, mem + ea, sizeof(T));                       \
    sp[-1] = conv(v);                                           \
    pc += 2;                                                    \
    NEXT();                                                     \
  }
#define ZX(v) static_cast<uint64_t>(v)
#define SX(v) static_cast<uint64_t>(static_cast<int64_t>(v))
  LOAD(Load32, uint32_t, ZX)
  LOAD(Load64, uint64_t, ZX)
  LOAD(Load8S, int8_t, SX)
  LOAD(Load8U, uint8_t, ZX)
  LOAD(Load16S, int16_t, SX)
  LOAD(Load16U, uint16_t, ZX)
  LOAD(Load32S, int32_t, SX)

#define STORE(name, T)                                          \
  op_##name : {                                                 \
    uint64_t ea = static_cast<uint64_t>(I32(sp[-2])) + pc[1].u; \
    if (ea + sizeof(T) > mem_size) TRAP(kErrMemoryOutOfBounds); \
    T v = static_cast<T>(sp[-1]);                               \
    std::memcpy(mem + ea, &v, sizeof(T));                       \
    sp -= 2;                                                    \
    pc += 2;                                                    \
    NEXT();                                                     \
  }
  STORE(Store8, uint8_t)
  STORE(Store16, uint16_t)
  STORE(Store32, uint32_t)
  STORE(Store64, uint64_t)

op_MemorySize:
  *sp++ = inst->memory->pages;
  pc += 1;
  NEXT();
op_MemoryGrow : {
  int64_t old = inst->memory->Grow(I32(sp[-1]));
  sp[-1] = old < 0 ? 0xFFFFFFFFu : static_cast<uint64_t>(old);
  RELOAD_MEMORY();
  pc += 1;
  NEXT();
}
op_MemoryFill : {
  uint64_t n = I32(sp[-1]);
  uint8_t val = static_cast<uint8_t>(sp[-2]);
  uint64_t d = I32(sp[-3]);
  sp -= 3;
  if (d + n > mem_size) TRAP(kErrMemoryOutOfBounds);
  std::memset(mem + d, val, n);
  pc += 1;
  NEXT();
}
op_MemoryCopy : {
  uint64_t n = I32(sp[-1]);
  uint64_t s = I32(sp[-2]);
  uint64_t d = I32(sp[-3]);
  sp -= 3;
  if (s + n > mem_size || d + n > mem_size) TRAP(kErrMemoryOutOfBounds);
  std::memmove(mem + d, mem + s, n);
  pc += 1;
  NEXT();
}
op_MemoryInit : {
  uint64_t n = I32(sp[-1]);
  uint64_t s = I32(sp[-2]);
  uint64_t d = I32(sp[-3]);
  sp -= 3;
  const DataInst& seg = inst->datas[pc[1].u];
  if (s + n > seg.size || d + n > mem_size) TRAP(kErrMemoryOutOfBounds);
  if (n != 0) std::memcpy(mem + d, seg.bytes + s, n);
  pc += 2;
  NEXT();
}
op_DataDrop:
  inst->datas[pc[1].u].size = 0;
  pc += 2;
  NEXT();

  // Fused forms.
op_LocalGet2:
  sp[0] = fp[pc[1].u];
  sp[1] = fp[pc[2].u];
  sp += 2;
  pc += 3;
  NEXT();
op_I32AddConst:
  sp[-1] = I32(sp[-1] + pc[1].u);
  pc += 2;
  NEXT();
op_LocalGetI32AddConst:
  *sp++ = I32(fp[pc[1].u] + pc[2].u);
  pc += 3;
  NEXT();
op_LocalSetGet:
  fp[pc[1].u] = sp[-1];
  sp[-1] = fp[pc[2].u];
  pc += 3;
  NEXT();
op_LocalGetLoad32 : {
  uint64_t ea = static_cast<uint64_t>(I32(fp[pc[1].u])) + pc[2].u;
  if (ea + 4 > mem_size) TRAP(kErrMemoryOutOfBounds);
  uint32_t v;
  std::memcpy(&v, mem + ea, 4);
  *sp++ = v;
  pc += 3;
  NEXT();
}
op_I32EqzBrIf:
  if (I32(*--sp) == 0) {
    pc += pc[1].i;
  } else {
    pc += 2;
  }
  NEXT();
#define CMP_BR_IF(name, cond) \
  op_##name : {               \
    uint64_t b = sp[-1];      \
    uint64_t a = sp[-2];      \
    sp -= 2;                  \
    if (cond) {               \
      pc += pc[1].i;          \
    } else {                  \
      pc += 2;                \
    }                         \
    NEXT();                   \
  }
  CMP_BR_IF(I32NeBrIf, I32(a) != I32(b))
  CMP_BR_IF(I32EqBrIf, I32(a) == I32(b))
  CMP_BR_IF(I32LtUBrIf, I32(a) < I32(b))
  CMP_BR_IF(I32LtSBrIf, S32(a) < S32(b))
  CMP_BR_IF(I32GeUBrIf, I32(a) >= I32(b))
  CMP_BR_IF(I32GeSBrIf, S32(a) >= S32(b))

  // The numeric instructions that cannot trap (numeric.h).
  QX_WASM_PURE_OPS(UNOP, BINOP)
  // The numeric instructions that can trap.
op_I32DivS : {
  uint32_t b = I32(sp[-1]);
  uint32_t a = I32(sp[-2]);
  if (b == 0) TRAP(kErrDivideByZero);
  if (a == 0x80000000u && b == 0xFFFFFFFFu) TRAP(kErrIntegerOverflow);
  --sp;
  sp[-1] = I32(static_cast<int32_t>(a) / static_cast<int32_t>(b));
  pc += 1;
  NEXT();
}
op_I32DivU : {
  uint32_t b = I32(sp[-1]);
  uint32_t a = I32(sp[-2]);
  if (b == 0) TRAP(kErrDivideByZero);
  --sp;
  sp[-1] = a / b;
  pc += 1;
  NEXT();
}
op_I32RemS : {
  uint32_t b = I32(sp[-1]);
  uint32_t a = I32(sp[-2]);
  if (b == 0) TRAP(kErrDivideByZero);
  --sp;
  sp[-1] = b == 0xFFFFFFFFu ? 0 : I32(static_cast<int32_t>(a) % static_cast<int32_t>(b));
  pc += 1;
  NEXT();
}
op_I32RemU : {
  uint32_t b = I32(sp[-1]);
  uint32_t a = I32(sp[-2]);
  if (b == 0) TRAP(kErrDivideByZero);
  --sp;
  sp[-1] = a % b;
  pc += 1;
  NEXT();
}
  // i64 arithmetic
op_I64DivS : {
  uint64_t b = sp[-1];
  uint64_t a = sp[-2];
  if (b == 0) TRAP(kErrDivideByZero);
  if (a == 0x8000000000000000u && b == ~uint64_t{0}) TRAP(kErrIntegerOverflow);
  --sp;
  sp[-1] = static_cast<uint64_t>(S64(a) / S64(b));
  pc += 1;
  NEXT();
}
op_I64DivU : {
  uint64_t b = sp[-1];
  uint64_t a = sp[-2];
  if (b == 0) TRAP(kErrDivideByZero);
  --sp;
  sp[-1] = a / b;
  pc += 1;
  NEXT();
}
op_I64RemS : {
  uint64_t b = sp[-1];
  uint64_t a = sp[-2];
  if (b == 0) TRAP(kErrDivideByZero);
  --sp;
  sp[-1] = b == ~uint64_t{0} ? 0 : static_cast<uint64_t>(S64(a) % S64(b));
  pc += 1;
  NEXT();
}
op_I64RemU : {
  uint64_t b = sp[-1];
  uint64_t a = sp[-2];
  if (b == 0) TRAP(kErrDivideByZero);
  --sp;
  sp[-1] = a % b;
  pc += 1;
  NEXT();
}
// conversions

// Trapping float-to-int: NaN is an invalid conversion; a value whose truncation is outside
// the target range (bounds given as exclusive limits that are exact in the source type)
// overflows.
#define TRUNC(name, From, as, lo_ok, hi, To)            \
  op_##name : {                                         \
    From f = as(sp[-1]);                                \
    if (std::isnan(f)) TRAP(kErrInvalidConversion);     \
    if (!(lo_ok && f < hi)) TRAP(kErrIntegerOverflow);  \
    sp[-1] = static_cast<uint64_t>(static_cast<To>(f)); \
    if (sizeof(To) == 4) sp[-1] = I32(sp[-1]);          \
    pc += 1;                                            \
    NEXT();                                             \
  }
#define TRUNC_OP(name, sat, From, as, To, lo_ok, hi) TRUNC(name, From, as, lo_ok, hi, To)
  QX_WASM_TRUNC_OPS(TRUNC_OP)
#undef TRUNC_OP

  // Saturating float-to-int: NaN gives 0, out-of-range values the nearest bound.
#define TRUNC_SAT(name, From, as, lo_ok, hi, To, min, max) \
  op_##name : {                                            \
    From f = as(sp[-1]);                                   \
    To r;                                                  \
    if (std::isnan(f)) {                                   \
      r = 0;                                               \
    } else if (!(lo_ok)) {                                 \
      r = min;                                             \
    } else if (!(f < hi)) {                                \
      r = max;                                             \
    } else {                                               \
      r = static_cast<To>(f);                              \
    }                                                      \
    sp[-1] = static_cast<uint64_t>(r);                     \
    if (sizeof(To) == 4) sp[-1] = I32(sp[-1]);             \
    pc += 1;                                               \
    NEXT();                                                \
  }
#define TRUNC_SAT_OP(name, sat, From, as, To, lo_ok, hi)                  \
  TRUNC_SAT(sat, From, as, lo_ok, hi, To, std::numeric_limits<To>::min(), \
            std::numeric_limits<To>::max())
  QX_WASM_TRUNC_OPS(TRUNC_SAT_OP)
#undef TRUNC_SAT_OP

do_trap:
  return *trap;

#undef NEXT
#undef TRAP
#undef RELOAD_MEMORY
#undef ENTER
#undef DROP_KEEP
#undef UNOP
#undef BINOP
#undef LOAD
#undef STORE
#undef TRUNC
#undef TRUNC_SAT
#undef CMP_BR_IF
#undef ZX
#undef SX
#undef I32
#undef S32
#undef S64
}

}  // namespace

Error Execute(Store& store, FuncInst* func) { return Run(&store, func, nullptr); }

const void* const* HandlerTable() {
  static const void* const* const kTable = [] {
    const void* const* out = nullptr;
    (void)Run(nullptr, nullptr, &out);
    return out;
  }();
  return kTable;
}

}  // namespace qx::wasm::detail
