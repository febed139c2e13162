// ReadMostlyMutex: a reader-writer lock for data read on nearly every operation and changed
// rarely. A reader locks only its own processor thread's slot, so readers on different
// threads share no written memory; a writer locks every slot, in order.
//
// Like std::mutex it blocks the thread, so it is held only for short sections that do not
// wait for anything (no task switch while held).
#pragma once

#include <mutex>

#include "platform/runtime/per_processor.h"

namespace qx::runtime {

class ReadMostlyMutex {
 public:
  // Exclusive (writer) side, for std::lock_guard and std::unique_lock.
  void lock() {
    slots_.ForEach([](std::mutex& m) { m.lock(); });
  }
  void unlock() {
    slots_.ForEach([](std::mutex& m) { m.unlock(); });
  }

  // Shared (reader) side: the calling thread's slot, for std::lock_guard.
  std::mutex& Shared() { return slots_.Local(); }

 private:
  PerProcessor<std::mutex> slots_;
};

}  // namespace qx::runtime
