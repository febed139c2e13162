// The numeric instructions that cannot trap, and the bounds of the float-to-int truncations,
// shared by the interpreter and the code the ahead-of-time translator writes (internal to
// platform/wasm).
//
// QX_WASM_PURE_OPS(U, B) calls U(name, expr) for each unary and B(name, expr) for each binary
// one, `expr` computing the result slot from the operand slots a (and b). Values are 64-bit
// slots as in the interpreter: an i32 or f32 lives in the low half and every reader truncates.
// numeric::name(a[, b]) is the same expression as a function.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace qx::wasm::detail::numeric {

inline float AsF32(uint64_t v) { return std::bit_cast<float>(static_cast<uint32_t>(v)); }
inline double AsF64(uint64_t v) { return std::bit_cast<double>(v); }
inline uint64_t FromF32(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t FromF64(double d) { return std::bit_cast<uint64_t>(d); }
inline uint32_t I32(uint64_t v) { return static_cast<uint32_t>(v); }
inline int32_t S32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int64_t S64(uint64_t v) { return static_cast<int64_t>(v); }

template <class T>
inline T WasmMin(T a, T b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;  // a quiet NaN carrying an input's payload
  if (a == b) return std::signbit(a) ? a : b;        // -0 is below +0
  return a < b ? a : b;
}

template <class T>
inline T WasmMax(T a, T b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Rounding to an integral value; a NaN comes back quieted, as arithmetic operations give it.
template <class T, class F>
inline T Round(T x, F round) {
  if (std::isnan(x)) return x + x;
  return round(x);
}

// clang-format off
#define QX_WASM_PURE_OPS(U, B) \
  U(I32Eqz, I32(a) == 0) \
  B(I32Eq, I32(a) == I32(b)) \
  B(I32Ne, I32(a) != I32(b)) \
  B(I32LtS, S32(a) < S32(b)) \
  B(I32LtU, I32(a) < I32(b)) \
  B(I32GtS, S32(a) > S32(b)) \
  B(I32GtU, I32(a) > I32(b)) \
  B(I32LeS, S32(a) <= S32(b)) \
  B(I32LeU, I32(a) <= I32(b)) \
  B(I32GeS, S32(a) >= S32(b)) \
  B(I32GeU, I32(a) >= I32(b)) \
  U(I64Eqz, a == 0) \
  B(I64Eq, a == b) \
  B(I64Ne, a != b) \
  B(I64LtS, S64(a) < S64(b)) \
  B(I64LtU, a < b) \
  B(I64GtS, S64(a) > S64(b)) \
  B(I64GtU, a > b) \
  B(I64LeS, S64(a) <= S64(b)) \
  B(I64LeU, a <= b) \
  B(I64GeS, S64(a) >= S64(b)) \
  B(I64GeU, a >= b) \
  B(F32Eq, AsF32(a) == AsF32(b)) \
  B(F32Ne, AsF32(a) != AsF32(b)) \
  B(F32Lt, AsF32(a) < AsF32(b)) \
  B(F32Gt, AsF32(a) > AsF32(b)) \
  B(F32Le, AsF32(a) <= AsF32(b)) \
  B(F32Ge, AsF32(a) >= AsF32(b)) \
  B(F64Eq, AsF64(a) == AsF64(b)) \
  B(F64Ne, AsF64(a) != AsF64(b)) \
  B(F64Lt, AsF64(a) < AsF64(b)) \
  B(F64Gt, AsF64(a) > AsF64(b)) \
  B(F64Le, AsF64(a) <= AsF64(b)) \
  B(F64Ge, AsF64(a) >= AsF64(b)) \
  U(I32Clz, static_cast<uint64_t>(std::countl_zero(I32(a)))) \
  U(I32Ctz, static_cast<uint64_t>(std::countr_zero(I32(a)))) \
  U(I32Popcnt, static_cast<uint64_t>(std::popcount(I32(a)))) \
  B(I32Add, I32(a + b)) \
  B(I32Sub, I32(a - b)) \
  B(I32Mul, I32(I32(a) * I32(b))) \
  B(I32And, I32(a & b)) \
  B(I32Or, I32(a | b)) \
  B(I32Xor, I32(a ^ b)) \
  B(I32Shl, I32(I32(a) << (b & 31))) \
  B(I32ShrS, I32(S32(a) >> (b & 31))) \
  B(I32ShrU, I32(a) >> (b & 31)) \
  B(I32Rotl, std::rotl(I32(a), static_cast<int>(b & 31))) \
  B(I32Rotr, std::rotr(I32(a), static_cast<int>(b & 31))) \
  U(I64Clz, static_cast<uint64_t>(std::countl_zero(a))) \
  U(I64Ctz, static_cast<uint64_t>(std::countr_zero(a))) \
  U(I64Popcnt, static_cast<uint64_t>(std::popcount(a))) \
  B(I64Add, a + b) \
  B(I64Sub, a - b) \
  B(I64Mul, a * b) \
  B(I64And, a & b) \
  B(I64Or, a | b) \
  B(I64Xor, a ^ b) \
  B(I64Shl, a << (b & 63)) \
  B(I64ShrS, static_cast<uint64_t>(S64(a) >> (b & 63))) \
  B(I64ShrU, a >> (b & 63)) \
  B(I64Rotl, std::rotl(a, static_cast<int>(b & 63))) \
  B(I64Rotr, std::rotr(a, static_cast<int>(b & 63))) \
  U(F32Abs, I32(a) & 0x7FFFFFFFu) \
  U(F32Neg, I32(a) ^ 0x80000000u) \
  U(F32Ceil, FromF32(Round(AsF32(a), [](float x) { return std::ceil(x); }))) \
  U(F32Floor, FromF32(Round(AsF32(a), [](float x) { return std::floor(x); }))) \
  U(F32Trunc, FromF32(Round(AsF32(a), [](float x) { return std::trunc(x); }))) \
  U(F32Nearest, FromF32(Round(AsF32(a), [](float x) { return std::nearbyint(x); }))) \
  U(F32Sqrt, FromF32(std::sqrt(AsF32(a)))) \
  B(F32Add, FromF32(AsF32(a) + AsF32(b))) \
  B(F32Sub, FromF32(AsF32(a) - AsF32(b))) \
  B(F32Mul, FromF32(AsF32(a) * AsF32(b))) \
  B(F32Div, FromF32(AsF32(a) / AsF32(b))) \
  B(F32Min, FromF32(WasmMin(AsF32(a), AsF32(b)))) \
  B(F32Max, FromF32(WasmMax(AsF32(a), AsF32(b)))) \
  B(F32Copysign, (I32(a) & 0x7FFFFFFFu) | (I32(b) & 0x80000000u)) \
  U(F64Abs, a & 0x7FFFFFFFFFFFFFFFu) \
  U(F64Neg, a ^ 0x8000000000000000u) \
  U(F64Ceil, FromF64(Round(AsF64(a), [](double x) { return std::ceil(x); }))) \
  U(F64Floor, FromF64(Round(AsF64(a), [](double x) { return std::floor(x); }))) \
  U(F64Trunc, FromF64(Round(AsF64(a), [](double x) { return std::trunc(x); }))) \
  U(F64Nearest, FromF64(Round(AsF64(a), [](double x) { return std::nearbyint(x); }))) \
  U(F64Sqrt, FromF64(std::sqrt(AsF64(a)))) \
  B(F64Add, FromF64(AsF64(a) + AsF64(b))) \
  B(F64Sub, FromF64(AsF64(a) - AsF64(b))) \
  B(F64Mul, FromF64(AsF64(a) * AsF64(b))) \
  B(F64Div, FromF64(AsF64(a) / AsF64(b))) \
  B(F64Min, FromF64(WasmMin(AsF64(a), AsF64(b)))) \
  B(F64Max, FromF64(WasmMax(AsF64(a), AsF64(b)))) \
  B(F64Copysign, (a & 0x7FFFFFFFFFFFFFFFu) | (b & 0x8000000000000000u)) \
  U(I32WrapI64, I32(a)) \
  U(I64ExtendI32S, static_cast<uint64_t>(static_cast<int64_t>(S32(a)))) \
  U(I64ExtendI32U, static_cast<uint64_t>(I32(a))) \
  U(F32ConvertI32S, FromF32(static_cast<float>(S32(a)))) \
  U(F32ConvertI32U, FromF32(static_cast<float>(I32(a)))) \
  U(F32ConvertI64S, FromF32(static_cast<float>(S64(a)))) \
  U(F32ConvertI64U, FromF32(static_cast<float>(a))) \
  U(F32DemoteF64, FromF32(static_cast<float>(AsF64(a)))) \
  U(F64ConvertI32S, FromF64(static_cast<double>(S32(a)))) \
  U(F64ConvertI32U, FromF64(static_cast<double>(I32(a)))) \
  U(F64ConvertI64S, FromF64(static_cast<double>(S64(a)))) \
  U(F64ConvertI64U, FromF64(static_cast<double>(a))) \
  U(F64PromoteF32, FromF64(static_cast<double>(AsF32(a)))) \
  U(I32ReinterpretF32, I32(a)) \
  U(I64ReinterpretF64, a) \
  U(F32ReinterpretI32, I32(a)) \
  U(F64ReinterpretI64, a) \
  U(I32Extend8S, I32(static_cast<int32_t>(static_cast<int8_t>(a)))) \
  U(I32Extend16S, I32(static_cast<int32_t>(static_cast<int16_t>(a)))) \
  U(I64Extend8S, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(a)))) \
  U(I64Extend16S, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(a)))) \
  U(I64Extend32S, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a)))) \
  /* end */
// clang-format on

#define QX_WASM_PURE_U_(name, expr) \
  inline uint64_t name(uint64_t a) { return static_cast<uint64_t>(expr); }
#define QX_WASM_PURE_B_(name, expr) \
  inline uint64_t name(uint64_t a, uint64_t b) { return static_cast<uint64_t>(expr); }
QX_WASM_PURE_OPS(QX_WASM_PURE_U_, QX_WASM_PURE_B_)
#undef QX_WASM_PURE_U_
#undef QX_WASM_PURE_B_

// The float-to-int truncations, trapping and saturating, with their one set of bounds:
// X(name, sat_name, From, as, To, lo_ok, hi) where `lo_ok` tests the source value `f` against
// the lower limit and `hi` is the exclusive upper limit, both exact in the source type. The
// trapping form fails on NaN (an invalid conversion) and outside the bounds (an overflow);
// the saturating one gives 0 for NaN and the target's nearest limit outside them.
// clang-format off
#define QX_WASM_TRUNC_OPS(X)                                                                  \
  X(I32TruncF32S, I32TruncSatF32S, float, AsF32, int32_t, f >= -2147483648.0f, 2147483648.0f)   \
  X(I32TruncF32U, I32TruncSatF32U, float, AsF32, uint32_t, f > -1.0f, 4294967296.0f)            \
  X(I32TruncF64S, I32TruncSatF64S, double, AsF64, int32_t, f > -2147483649.0, 2147483648.0)     \
  X(I32TruncF64U, I32TruncSatF64U, double, AsF64, uint32_t, f > -1.0, 4294967296.0)             \
  X(I64TruncF32S, I64TruncSatF32S, float, AsF32, int64_t, f >= -9223372036854775808.0f,         \
    9223372036854775808.0f)                                                                     \
  X(I64TruncF32U, I64TruncSatF32U, float, AsF32, uint64_t, f > -1.0f, 18446744073709551616.0f)  \
  X(I64TruncF64S, I64TruncSatF64S, double, AsF64, int64_t, f >= -9223372036854775808.0,         \
    9223372036854775808.0)                                                                      \
  X(I64TruncF64U, I64TruncSatF64U, double, AsF64, uint64_t, f > -1.0, 18446744073709551616.0)
// clang-format on

}  // namespace qx::wasm::detail::numeric
