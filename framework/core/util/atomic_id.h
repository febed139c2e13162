// Named sequence counters and their registry.
//
// Process-wide state of this package (declared here, defined in atomic_id.cpp): the counter
// registry (name -> counter, created empty at start), the path of the ".sequences" file (set
// by RestorePersistID) and the lock that serialises restores.
//
// The ".sequences" file is a JSON document that names its own format and version:
//   {"format":"quorlix-sequences","version":1,
//    "ID":{"<name>":{"Sequence":1,"MaxSequence":0,"Sequence64":0,"MaxSequence64":0},...}}
// It is written to a temporary file in the same directory (owner-only, 0600), synced and
// renamed over the old file, so a crash leaves either the old or the new file whole; a save
// first removes the temporary files that saves cut short left.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace qx::util {

// One named counter, used with one width: the 32-bit operations touch only the 32-bit pair,
// the 64-bit operations only the 64-bit pair. Safe for concurrent use (lock-free).
class AtomicID {
 public:
  static constexpr uint32_t kDefaultMax32 = 2147483647;
  static constexpr uint64_t kDefaultMax64 = 9223372036854775807ULL;

  AtomicID() = default;
  AtomicID(uint32_t seq, uint32_t max, uint64_t seq64, uint64_t max64)
      : sequence_(seq), max_sequence_(max), sequence64_(seq64), max_sequence64_(max64) {}

  // The next value: 0 when the sequence has reached its maximum (0 means kDefaultMax32),
  // else the sequence plus one. Start 0, maximum 3 gives 1, 2, 3, 0, 1, ...
  uint32_t Increment();
  // The same for the 64-bit pair (maximum 0 means kDefaultMax64).
  uint64_t Increment64();

  uint32_t Sequence() const { return sequence_.load(std::memory_order_relaxed); }
  uint32_t MaxSequence() const { return max_sequence_; }
  uint64_t Sequence64() const { return sequence64_.load(std::memory_order_relaxed); }
  uint64_t MaxSequence64() const { return max_sequence64_; }

 private:
  std::atomic<uint32_t> sequence_{0};
  uint32_t max_sequence_ = 0;
  std::atomic<uint64_t> sequence64_{0};
  uint64_t max_sequence64_ = 0;
};

// The counter of that name, created with the start and maximum when there is none; an
// existing counter keeps its values. Counters stay valid after ClearAllID.
std::shared_ptr<AtomicID> GetAutoIncrement32ID(std::string_view name, uint32_t start, uint32_t max);
std::shared_ptr<AtomicID> GetAutoIncrement64ID(std::string_view name, uint64_t start, uint64_t max);
// Empties the registry; counters handed out before stay usable but are no longer found.
void ClearAllID();

// Saves the registry to the ".sequences" file. Nothing is done before a restore set the
// path, nor when the file holds these counters already (owner-only, the same bytes). A failure
// (logged at error level with the path) is returned; the old file then stays.
Error SnapshotPersistID();
// Sets the ".sequences" path to <data_dir>/.sequences and, when the file exists, loads it:
// each saved counter replaces the counter of the same name, others stay. A file that cannot
// be read or decoded (anything but a regular file cannot be read) is an error naming the path
// and the fault; the registry is then left unchanged and the path is not set, so that no
// later save replaces the file. The caller ends the start on that error: counters that began
// again at 1 would repeat values earlier runs sent.
Error RestorePersistID(std::string_view data_dir);

}  // namespace qx::util
