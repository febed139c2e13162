// The pseudo-random source of variable values ("file", "list", weighted lists, "range",
// "int_array_bitmap"). Draws need no cryptographic strength.
//
// Process-wide state of this package: the installed source. By default every processor
// thread draws from a generator of its own (seeded from the operating system's entropy), so
// draws take no lock. Tests install a source of their own with ScopedRandomSource.
#pragma once

#include <cstdint>
#include <functional>

namespace qx::domain {

// A uniformly drawn 64-bit number.
uint64_t RandomUint64();
// A uniformly drawn number r with 0 <= r < n (without modulo bias); n must be above 0.
uint64_t RandomBelow(uint64_t n);
// A uniformly drawn number r with lo <= r <= hi; the whole 64-bit range when lo is 0 and hi
// is the largest value. hi must not be below lo.
uint64_t RandomBetween(uint64_t lo, uint64_t hi);

// Installs `source` as the process-wide source for its lifetime (tests only; install it
// while no worker draws). Nesting restores the previous source.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(std::function<uint64_t()> source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  std::function<uint64_t()> source_;
  std::function<uint64_t()>* previous_;
};

}  // namespace qx::domain
