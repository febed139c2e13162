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

// The plain numeric instructions, in the order of their one-byte opcodes 0x45..0xC4, each with
// its operand and result types: "ab>c" is one or two operands and one result, with i=i32,
// I=i64, f=f32, F=f64. The comment is the opcode of the line's first instruction.
// clang-format off
#define QX_WASM_NUMERIC_OPS(X)                                                                  \
  /* 0x45 */ X(I32Eqz, "i>i") X(I32Eq, "ii>i") X(I32Ne, "ii>i") X(I32LtS, "ii>i")                 \
  /* 0x49 */ X(I32LtU, "ii>i") X(I32GtS, "ii>i") X(I32GtU, "ii>i") X(I32LeS, "ii>i")              \
  /* 0x4D */ X(I32LeU, "ii>i") X(I32GeS, "ii>i") X(I32GeU, "ii>i")                                \
  /* 0x50 */ X(I64Eqz, "I>i") X(I64Eq, "II>i") X(I64Ne, "II>i") X(I64LtS, "II>i")                 \
  /* 0x54 */ X(I64LtU, "II>i") X(I64GtS, "II>i") X(I64GtU, "II>i") X(I64LeS, "II>i")              \
  /* 0x58 */ X(I64LeU, "II>i") X(I64GeS, "II>i") X(I64GeU, "II>i")                                \
  /* 0x5B */ X(F32Eq, "ff>i") X(F32Ne, "ff>i") X(F32Lt, "ff>i") X(F32Gt, "ff>i")                  \
  /* 0x5F */ X(F32Le, "ff>i") X(F32Ge, "ff>i")                                                    \
  /* 0x61 */ X(F64Eq, "FF>i") X(F64Ne, "FF>i") X(F64Lt, "FF>i") X(F64Gt, "FF>i")                  \
  /* 0x65 */ X(F64Le, "FF>i") X(F64Ge, "FF>i")                                                    \
  /* 0x67 */ X(I32Clz, "i>i") X(I32Ctz, "i>i") X(I32Popcnt, "i>i") X(I32Add, "ii>i")              \
  /* 0x6B */ X(I32Sub, "ii>i") X(I32Mul, "ii>i") X(I32DivS, "ii>i") X(I32DivU, "ii>i")            \
  /* 0x6F */ X(I32RemS, "ii>i") X(I32RemU, "ii>i") X(I32And, "ii>i") X(I32Or, "ii>i")             \
  /* 0x73 */ X(I32Xor, "ii>i") X(I32Shl, "ii>i") X(I32ShrS, "ii>i") X(I32ShrU, "ii>i")            \
  /* 0x77 */ X(I32Rotl, "ii>i") X(I32Rotr, "ii>i")                                                \
  /* 0x79 */ X(I64Clz, "I>I") X(I64Ctz, "I>I") X(I64Popcnt, "I>I") X(I64Add, "II>I")              \
  /* 0x7D */ X(I64Sub, "II>I") X(I64Mul, "II>I") X(I64DivS, "II>I") X(I64DivU, "II>I")            \
  /* 0x81 */ X(I64RemS, "II>I") X(I64RemU, "II>I") X(I64And, "II>I") X(I64Or, "II>I")             \
  /* 0x85 */ X(I64Xor, "II>I") X(I64Shl, "II>I") X(I64ShrS, "II>I") X(I64ShrU, "II>I")            \
  /* 0x89 */ X(I64Rotl, "II>I") X(I64Rotr, "II>I")                                                \
  /* 0x8B */ X(F32Abs, "f>f") X(F32Neg, "f>f") X(F32Ceil, "f>f") X(F32Floor, "f>f")               \
  /* 0x8F */ X(F32Trunc, "f>f") X(F32Nearest, "f>f") X(F32Sqrt, "f>f") X(F32Add, "ff>f")          \
  /* 0x93 */ X(F32Sub, "ff>f") X(F32Mul, "ff>f") X(F32Div, "ff>f") X(F32Min, "ff>f")              \
  /* 0x97 */ X(F32Max, "ff>f") X(F32Copysign, "ff>f")                                             \
  /* 0x99 */ X(F64Abs, "F>F") X(F64Neg, "F>F") X(F64Ceil, "F>F") X(F64Floor, "F>F")               \
  /* 0x9D */ X(F64Trunc, "F>F") X(F64Nearest, "F>F") X(F64Sqrt, "F>F") X(F64Add, "FF>F")          \
  /* 0xA1 */ X(F64Sub, "FF>F") X(F64Mul, "FF>F") X(F64Div, "FF>F") X(F64Min, "FF>F")              \
  /* 0xA5 */ X(F64Max, "FF>F") X(F64Copysign, "FF>F")                                             \
  /* 0xA7 */ X(I32WrapI64, "I>i") X(I32TruncF32S, "f>i") X(I32TruncF32U, "f>i")                   \
  /* 0xAA */ X(I32TruncF64S, "F>i") X(I32TruncF64U, "F>i") X(I64ExtendI32S, "i>I")                \
  /* 0xAD */ X(I64ExtendI32U, "i>I") X(I64TruncF32S, "f>I") X(I64TruncF32U, "f>I")                \
  /* 0xB0 */ X(I64TruncF64S, "F>I") X(I64TruncF64U, "F>I") X(F32ConvertI32S, "i>f")               \
  /* 0xB3 */ X(F32ConvertI32U, "i>f") X(F32ConvertI64S, "I>f") X(F32ConvertI64U, "I>f")           \
  /* 0xB6 */ X(F32DemoteF64, "F>f") X(F64ConvertI32S, "i>F") X(F64ConvertI32U, "i>F")             \
  /* 0xB9 */ X(F64ConvertI64S, "I>F") X(F64ConvertI64U, "I>F") X(F64PromoteF32, "f>F")            \
  /* 0xBC */ X(I32ReinterpretF32, "f>i") X(I64ReinterpretF64, "F>I") X(F32ReinterpretI32, "i>f")  \
  /* 0xBF */ X(F64ReinterpretI64, "I>F") X(I32Extend8S, "i>i") X(I32Extend16S, "i>i")             \
  /* 0xC2 */ X(I64Extend8S, "I>I") X(I64Extend16S, "I>I") X(I64Extend32S, "I>I")
// clang-format on

// The saturating conversions, in the order of their 0xFC sub-opcodes 0..7, typed as above.
// clang-format off
#define QX_WASM_SAT_OPS(X)                                                                      \
  X(I32TruncSatF32S, "f>i") X(I32TruncSatF32U, "f>i") X(I32TruncSatF64S, "F>i")                 \
  X(I32TruncSatF64U, "F>i") X(I64TruncSatF32S, "f>I") X(I64TruncSatF32U, "f>I")                 \
  X(I64TruncSatF64S, "F>I") X(I64TruncSatF64U, "F>I")
// clang-format on

// Every instruction record in Op order. X is called as X(name) for the control and fused
// records and as X(name, types) for the numeric ones, so an X that needs only the name is
// declared X(name, ...).
#define QX_WASM_ALL_OPS(X) QX_WASM_CONTROL_OPS(X) QX_WASM_NUMERIC_OPS(X) QX_WASM_SAT_OPS(X)

enum class Op : uint16_t {
#define QX_WASM_ENUM_(name, ...) k##name,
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
