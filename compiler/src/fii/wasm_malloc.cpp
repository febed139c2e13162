// The module's allocator (built for wasm32 only), in place of the C library's: malloc, free,
// calloc and realloc over segregated free lists.
//
// A compilation allocates and frees some fifty small blocks per request, and the general
// allocator's bookkeeping (bins, coalescing, splitting) cost as much as all the compiler's
// own work once interpreted. Here a block has a size class; a freed block goes on its class's
// list and the next allocation of that class takes it back, so both are a handful of
// instructions. Blocks are never split or merged: a program whose live sizes keep changing
// holds more memory than it would with coalescing, which a compilation (the same shapes for
// every request, one growing output text) does not do.
//
// Layout: every block is a multiple of 16 bytes and starts 8 bytes before a 16-byte boundary;
// its first 8 bytes hold the class and the caller's memory starts at the boundary, so every
// pointer handed out is 16-byte aligned. Classes 1..kSmallClasses are blocks of 16 * class
// bytes; larger ones are 5/4, 6/4, 7/4 or 8/4 of a power of two (up to 2^31 bytes), so a
// block of a power of two plus the header wastes a quarter rather than a half. Fresh blocks come
// from the end of the linear memory, which grows as needed and is never given back (the host drops
// the whole instance after one compilation).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kSmallClasses = 64;  // blocks of up to 1,024 bytes
// Larger blocks: four classes between one power of two and the next, from 2^10 to 2^31 bytes.
constexpr uint32_t kFirstLargeLog = 10;
constexpr uint32_t kLastLargeLog = 30;
constexpr uint32_t kClasses = kSmallClasses + 1 + 4 * (kLastLargeLog - kFirstLargeLog + 1);
constexpr uint64_t kHeader = 8;
constexpr uint64_t kWasmPage = 65536;

struct FreeBlock {
  FreeBlock* next;
};

// The allocator's state: the module's only mutable globals, zero before the first call.
FreeBlock* free_lists[kClasses];
uint64_t bump = 0;      // the next fresh block
uint64_t bump_end = 0;  // the end of the linear memory

uint64_t BlockSize(uint32_t cls) {
  if (cls <= kSmallClasses) return uint64_t{16} * cls;
  const uint32_t i = cls - kSmallClasses - 1;
  const uint32_t log = kFirstLargeLog + i / 4;
  return (uint64_t{1} << log) + (i % 4 + 1) * (uint64_t{1} << (log - 2));
}

// The class of a request of `n` bytes, or 0 when no class holds it.
uint32_t ClassOf(size_t n) {
  const uint64_t total = uint64_t{n} + kHeader;
  if (total <= uint64_t{16} * kSmallClasses) return static_cast<uint32_t>((total + 15) / 16);
  // 2^log < total <= 2^(log+1), in quarters of 2^log.
  const auto log = static_cast<uint32_t>(std::bit_width(total - 1)) - 1;
  if (log > kLastLargeLog) return 0;
  const uint64_t quarter = uint64_t{1} << (log - 2);
  const auto quarters =
      static_cast<uint32_t>((total - (uint64_t{1} << log) + quarter - 1) / quarter);
  return kSmallClasses + 1 + 4 * (log - kFirstLargeLog) + (quarters - 1);
}

extern "C" unsigned char __heap_base;

// `size` fresh bytes at the end of the heap, growing the memory when needed; 0 when it cannot.
uint64_t Fresh(uint64_t size) {
  if (bump == 0) {
    bump = (reinterpret_cast<uintptr_t>(&__heap_base) + kHeader + 15) / 16 * 16 - kHeader;
    bump_end = uint64_t{__builtin_wasm_memory_size(0)} * kWasmPage;
  }
  if (bump_end - bump < size) {
    const uint64_t pages = (size - (bump_end - bump) + kWasmPage - 1) / kWasmPage;
    if (__builtin_wasm_memory_grow(0, static_cast<size_t>(pages)) == SIZE_MAX) return 0;
    bump_end += pages * kWasmPage;
  }
  const uint64_t block = bump;
  bump += size;
  return block;
}

uint32_t& ClassField(void* p) {
  return *reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(p) - kHeader);
}

}  // namespace

extern "C" void* malloc(size_t n) {
  const uint32_t cls = ClassOf(n);
  if (cls == 0) return nullptr;
  if (FreeBlock* b = free_lists[cls]) {
    free_lists[cls] = b->next;
    return b;
  }
  const uint64_t block = Fresh(BlockSize(cls));
  if (block == 0) return nullptr;
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(block + kHeader));
  ClassField(p) = cls;
  return p;
}

extern "C" void free(void* p) {
  if (p == nullptr) return;
  const uint32_t cls = ClassField(p);
  auto* b = static_cast<FreeBlock*>(p);
  b->next = free_lists[cls];
  free_lists[cls] = b;
}

extern "C" void* calloc(size_t count, size_t size) {
  const size_t n = count * size;
  if (size != 0 && n / size != count) return nullptr;
  void* p = malloc(n);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

extern "C" void* realloc(void* p, size_t n) {
  if (p == nullptr) return malloc(n);
  const auto room = static_cast<size_t>(BlockSize(ClassField(p)) - kHeader);
  if (n <= room) return p;
  void* q = malloc(n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, room);
  free(p);
  return q;
}
