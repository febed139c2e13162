#include "domain/random.h"

#include <limits>
#include <random>

namespace qx::domain {
namespace {

// The source installed by a test, or nullptr for the per-thread generators.
std::function<uint64_t()>* g_source = nullptr;

std::mt19937_64& ThreadGenerator() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  return gen;
}

}  // namespace

uint64_t RandomUint64() {
  if (g_source != nullptr) return (*g_source)();
  return ThreadGenerator()();
}

uint64_t RandomBelow(uint64_t n) {
  // Rejects the highest (2^64 mod n) draws, so every remainder is equally likely.
  uint64_t limit = std::numeric_limits<uint64_t>::max() - (0 - n) % n;
  for (;;) {
    uint64_t r = RandomUint64();
    if (r <= limit) return r % n;
  }
}

uint64_t RandomBetween(uint64_t lo, uint64_t hi) {
  uint64_t span = hi - lo;
  if (span == std::numeric_limits<uint64_t>::max()) return RandomUint64();
  return lo + RandomBelow(span + 1);
}

ScopedRandomSource::ScopedRandomSource(std::function<uint64_t()> source)
    : source_(std::move(source)), previous_(g_source) {
  g_source = &source_;
}

ScopedRandomSource::~ScopedRandomSource() { g_source = previous_; }

}  // namespace qx::domain
