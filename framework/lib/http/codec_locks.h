// CodecLocks: the two locks of a message that its binary codec holds, one while it encodes
// and one while it decodes (codec.cpp).
//
// They are made at the codec's first use on the message, so a message that is never encoded
// or decoded (a load run's requests and responses) keeps one pointer instead of two mutexes.
// Safe for concurrent use, the first use included; the locks live as long as the message.
#pragma once

#include <atomic>
#include <mutex>

namespace qx::http::detail {

class CodecLocks {
 public:
  CodecLocks() = default;
  ~CodecLocks() { delete locks_.load(std::memory_order_acquire); }
  CodecLocks(const CodecLocks&) = delete;
  CodecLocks& operator=(const CodecLocks&) = delete;

  std::mutex& Encode() { return Get().encode; }
  std::mutex& Decode() { return Get().decode; }

 private:
  struct Locks {
    std::mutex encode;
    std::mutex decode;
  };

  Locks& Get() {
    Locks* have = locks_.load(std::memory_order_acquire);
    if (have != nullptr) return *have;
    auto* made = new Locks;
    if (locks_.compare_exchange_strong(have, made, std::memory_order_acq_rel)) return *made;
    delete made;  // another thread made them first
    return *have;
  }

  std::atomic<Locks*> locks_{nullptr};
};

}  // namespace qx::http::detail
