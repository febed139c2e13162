// WriterShelf: the buffered writers of one host's connections, lent to an exchange only for
// the time it writes its request. Internal to the client.
//
// A request is written and flushed in one go, so a processor thread needs about as many
// writers as it has exchanges writing at once (one, or a few when a flush waits for a full
// socket), not one per open connection: idle keep-alive connections and connections waiting
// for their response hold none. Each processor has a shelf of its own (OwnedSlots), so lending
// takes no lock.
//
// - Take lays an idle writer of the caller's shelf over dst (dropping what it still buffered,
//   as after a failed write), or makes one of the host's size; Give shelves it on the
//   caller's processor, or frees it beyond kKeep idle ones there. `caller` is
//   runtime::ProcessorIndex() of the calling thread.
// - Safe from any thread. Steady use allocates nothing once the shelves have grown.
#pragma once

#include <cstddef>
#include <memory>

#include "framework/lib/http/owned_slots.h"
#include "framework/lib/http/ring.h"
#include "platform/bufio/writer.h"

namespace qx::http::detail {

class WriterShelf {
 public:
  // `size`: the writers' buffer size (WriteBufferSize; 4096 when not above 0).
  explicit WriterShelf(int size) : size_(size > 0 ? static_cast<size_t>(size) : 4096) {}
  ~WriterShelf();
  WriterShelf(const WriterShelf&) = delete;
  WriterShelf& operator=(const WriterShelf&) = delete;

  std::unique_ptr<bufio::Writer> Take(int caller, io::Writer* dst) {
    bufio::Writer* w = shelves_.WithAs(caller, OwnSlot(caller), [](Shelf& s) -> bufio::Writer* {
      if (s.idle.empty()) return nullptr;
      bufio::Writer* got = s.idle.back();
      s.idle.pop_back();
      return got;
    });
    if (w == nullptr) return std::make_unique<bufio::Writer>(dst, size_);
    w->Reset(dst);
    return std::unique_ptr<bufio::Writer>(w);
  }
  void Give(int caller, std::unique_ptr<bufio::Writer> w) {
    const bool kept = shelves_.WithAs(caller, OwnSlot(caller), [&w](Shelf& s) {
      if (s.idle.size() >= kKeep) return false;
      s.idle.push_back(w.get());
      return true;
    });
    if (kept) (void)w.release();
  }

  static constexpr size_t kKeep = 64;

 private:
  static size_t OwnSlot(int caller) { return caller > 0 ? static_cast<size_t>(caller) : 0; }

  struct Shelf {
    Ring<bufio::Writer*> idle;
  };

  const size_t size_;
  OwnedSlots<Shelf> shelves_;
};

}  // namespace qx::http::detail
