// The interpreter's instruction records (internal to platform/wasm).
//
// A function body becomes an array of 8-byte slots: each instruction is the address of its
// handler inside the interpreter loop (direct threading) followed by its immediates. Branch
// targets are slot offsets relative to the branching instruction's first slot, and every
// branch carries the number of values to drop below the ones it keeps, so the interpreter
// never searches for a label or re-reads the module's bytes.
#pragma once

#include <cstdint>

namespace qx::wasm::detail {

union Slot {
  const void* handler;
  uint64_t u;
  int64_t i;
  const void* ptr;
};
static_assert(sizeof(Slot) == 8);

// Instruction records. Immediates are listed after the name; "off" is a branch offset.
#define QX_WASM_CONTROL_OPS(X)                                         \
  X(Unreachable)                                                       \
  X(Fuel)         /* units: the cost of the code up to the next one */ \
  X(Br)           /* off */                                            \
  X(BrDK)         /* off drop keep */                                  \
  X(BrIf)         /* off */                                            \
  X(BrIfDK)       /* off drop keep */                                  \
  X(BrUnless)     /* off */                                            \
  X(BrTable)      /* n, then n+1 entries of (off drop keep) */         \
  X(Return)       /* results */                                        \
  X(Call)         /* FuncCode* */                                      \
  X(CallImport)   /* function index */                                 \
  X(CallIndirect) /* type id */                                        \
  X(Drop)                                                              \
  X(Select)                                                            \
  X(LocalGet)  /* index */                                             \
  X(LocalSet)  /* index */                                             \
  X(LocalTee)  /* index */                                             \
  X(GlobalGet) /* index */                                             \
  X(GlobalSet) /* index */                                             \
  X(Const)     /* bits */                                              \
  X(Load32)    /* offset; i32.load, f32.load, i64.load32_u */          \
  X(Load64)    /* offset */                                            \
  X(Load8S)    /* offset; sign-extended to 64 bits */                  \
  X(Load8U)    /* offset */                                            \
  X(Load16S)   /* offset */                                            \
  X(Load16U)   /* offset */                                            \
  X(Load32S)   /* offset */                                            \
  X(Store8)    /* offset */                                            \
  X(Store16)   /* offset */                                            \
  X(Store32)   /* offset */                                            \
  X(Store64)   /* offset */                                            \
  X(MemorySize)                                                        \
  X(MemoryGrow)                                                        \
  X(MemoryFill)                                                        \
  X(MemoryCopy)                                                        \
  X(MemoryInit) /* data segment */                                     \
  X(DataDrop)   /* data segment */                                     \
  /* fused forms */                                                    \
  X(LocalGet2)           /* index index */                             \
  X(I32AddConst)         /* constant */                                \
  X(LocalGetI32AddConst) /* index constant */                          \
  X(I32EqzBrIf)          /* off */                                     \
  X(I32NeBrIf)           /* off */                                     \
  X(I32EqBrIf)           /* off */                                     \
  X(I32LtUBrIf)          /* off */                                     \
  X(I32LtSBrIf)          /* off */                                     \
  X(I32GeUBrIf)          /* off */                                     \
  X(I32GeSBrIf)          /* off */                                     \
  X(LocalSetGet)         /* index index: local.set a; local.get b */   \
  X(LocalGetLoad32)      /* index offset */

// The plain numeric instructions, in the order of their one-byte opcodes 0x45..0xC4.
// clang-format off
#define QX_WASM_NUMERIC_OPS(X)                                                                  \
  X(I32Eqz) X(I32Eq) X(I32Ne) X(I32LtS) X(I32LtU) X(I32GtS) X(I32GtU) X(I32LeS) X(I32LeU)       \
  X(I32GeS) X(I32GeU) X(I64Eqz) X(I64Eq) X(I64Ne) X(I64LtS) X(I64LtU) X(I64GtS) X(I64GtU)       \
  X(I64LeS) X(I64LeU) X(I64GeS) X(I64GeU) X(F32Eq) X(F32Ne) X(F32Lt) X(F32Gt) X(F32Le) X(F32Ge) \
  X(F64Eq) X(F64Ne) X(F64Lt) X(F64Gt) X(F64Le) X(F64Ge) X(I32Clz) X(I32Ctz) X(I32Popcnt)        \
  X(I32Add) X(I32Sub) X(I32Mul) X(I32DivS) X(I32DivU) X(I32RemS) X(I32RemU) X(I32And) X(I32Or)  \
  X(I32Xor) X(I32Shl) X(I32ShrS) X(I32ShrU) X(I32Rotl) X(I32Rotr) X(I64Clz) X(I64Ctz)           \
  X(I64Popcnt) X(I64Add) X(I64Sub) X(I64Mul) X(I64DivS) X(I64DivU) X(I64RemS) X(I64RemU)        \
  X(I64And) X(I64Or) X(I64Xor) X(I64Shl) X(I64ShrS) X(I64ShrU) X(I64Rotl) X(I64Rotr) X(F32Abs)  \
  X(F32Neg) X(F32Ceil) X(F32Floor) X(F32Trunc) X(F32Nearest) X(F32Sqrt) X(F32Add) X(F32Sub)     \
  X(F32Mul) X(F32Div) X(F32Min) X(F32Max) X(F32Copysign) X(F64Abs) X(F64Neg) X(F64Ceil)         \
  X(F64Floor) X(F64Trunc) X(F64Nearest) X(F64Sqrt) X(F64Add) X(F64Sub) X(F64Mul) X(F64Div)      \
  X(F64Min) X(F64Max) X(F64Copysign) X(I32WrapI64) X(I32TruncF32S) X(I32TruncF32U)              \
  X(I32TruncF64S) X(I32TruncF64U) X(I64ExtendI32S) X(I64ExtendI32U) X(I64TruncF32S)             \
  X(I64TruncF32U) X(I64TruncF64S) X(I64TruncF64U) X(F32ConvertI32S) X(F32ConvertI32U)           \
  X(F32ConvertI64S) X(F32ConvertI64U) X(F32DemoteF64) X(F64ConvertI32S) X(F64ConvertI32U)       \
  X(F64ConvertI64S) X(F64ConvertI64U) X(F64PromoteF32) X(I32ReinterpretF32)                     \
  X(I64ReinterpretF64) X(F32ReinterpretI32) X(F64ReinterpretI64) X(I32Extend8S) X(I32Extend16S) \
  X(I64Extend8S) X(I64Extend16S) X(I64Extend32S)
// clang-format on

// The saturating conversions, in the order of their 0xFC sub-opcodes 0..7.
// clang-format off
#define QX_WASM_SAT_OPS(X)                                                                 \
  X(I32TruncSatF32S) X(I32TruncSatF32U) X(I32TruncSatF64S) X(I32TruncSatF64U)              \
  X(I64TruncSatF32S) X(I64TruncSatF32U) X(I64TruncSatF64S) X(I64TruncSatF64U)
// clang-format on

#define QX_WASM_ALL_OPS(X) QX_WASM_CONTROL_OPS(X) QX_WASM_NUMERIC_OPS(X) QX_WASM_SAT_OPS(X)

enum class Op : uint16_t {
#define QX_WASM_ENUM_(name) k##name,
  QX_WASM_ALL_OPS(QX_WASM_ENUM_)
#undef QX_WASM_ENUM_
      kCount
};

inline constexpr uint16_t kFirstNumericOp = static_cast<uint16_t>(Op::kI32Eqz);
inline constexpr uint16_t kFirstSatOp = static_cast<uint16_t>(Op::kI32TruncSatF32S);
static_assert(static_cast<uint16_t>(Op::kI64Extend32S) - kFirstNumericOp == 0xC4 - 0x45);

// The handler address of every Op, indexed by Op (interpreter.cpp).
const void* const* HandlerTable();

}  // namespace qx::wasm::detail
