// What the C and C++ libraries would otherwise pull in for wasm32 (stdio, the WASI imports
// behind it, exception machinery): failures that cannot be reported trap instead, so the
// module imports nothing and every failure reaches the host as a trap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" void abort() { __builtin_trap(); }

// The C library's byte loops, replaced by the bulk memory instructions (the module is built
// with them), which the interpreter runs as one instruction each instead of a loop of loads
// and stores; memchr reads eight bytes a step.
extern "C" void* memcpy(void* __restrict dst, const void* __restrict src, size_t n) {
  return __builtin_memcpy(dst, src, n);
}
extern "C" void* memmove(void* dst, const void* src, size_t n) {
  return __builtin_memmove(dst, src, n);
}
extern "C" void* memset(void* dst, int c, size_t n) { return __builtin_memset(dst, c, n); }
extern "C" void* memchr(const void* src, int c, size_t n) {
  const auto* s = static_cast<const unsigned char*>(src);
  const auto byte = static_cast<unsigned char>(c);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t pattern = kOnes * byte;
  while (n >= 8) {
    uint64_t w;
    __builtin_memcpy(&w, s, 8);
    w ^= pattern;
    if (((w - kOnes) & ~w & kHighs) != 0) break;  // a zero byte: `byte` is in these eight
    s += 8;
    n -= 8;
  }
  for (; n > 0; ++s, --n) {
    if (*s == byte) return const_cast<unsigned char*>(s);
  }
  return nullptr;
}

_LIBCPP_BEGIN_NAMESPACE_STD
[[noreturn]] void __libcpp_verbose_abort(char const*, ...) { __builtin_trap(); }
_LIBCPP_END_NAMESPACE_STD

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) __builtin_trap();
  return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// The module has no global constructors; referring to the linker's constructor function
// keeps it from wrapping every export in constructor and destructor calls (which would run
// libc's exit-time stdio code on each call).
extern "C" void __wasm_call_ctors();
[[gnu::used]] static void (*const kCallCtors)() = &__wasm_call_ctors;
