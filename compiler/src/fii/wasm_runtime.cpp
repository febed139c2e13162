// What the C and C++ libraries would otherwise pull in for wasm32 (stdio, the WASI imports
// behind it, exception machinery): failures that cannot be reported trap instead, so the
// module imports nothing and every failure reaches the host as a trap.
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" void abort() { __builtin_trap(); }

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
