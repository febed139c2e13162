// WriterShelf: the buffered writers of one host's connections, lent to an exchange only for
// the time it writes its request. Internal to the client.
//
// A request is written and flushed in one go, so a processor thread needs about as many
// writers as it has exchanges writing at once (one, or a few when a flush waits for a full
// socket), not one per open connection: idle keep-alive connections and connections waiting
// for their response hold none.
//
// - Take lays an idle writer of the caller's shelf over dst (dropping what it still buffered,
//   as after a failed write), or makes one of the host's size; Give shelves it, or frees it
//   beyond kKeep idle ones there. `caller` is runtime::ProcessorIndex() of the calling thread.
// - Processor threads below kShelves have a shelf each that only that thread touches, so
//   lending takes no lock and no atomic; every other thread shares one shelf behind a mutex.
//   (A task may resume on another processor after a flush waited: its writer then goes to
//   that processor's shelf, which Give must be told afresh; the destructor runs once no
//   thread uses the shelves any more.)
// - Steady use allocates nothing once the shelves have grown.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

#include "framework/lib/http/client/ring.h"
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
    bufio::Writer* w = nullptr;
    if (Ring<bufio::Writer*>* own = Own(caller)) {
      if (!own->empty()) {
        w = own->back();
        own->pop_back();
      }
    } else {
      std::lock_guard<std::mutex> lock(others_mu_);
      if (!others_.empty()) {
        w = others_.back();
        others_.pop_back();
      }
    }
    if (w == nullptr) return std::make_unique<bufio::Writer>(dst, size_);
    w->Reset(dst);
    return std::unique_ptr<bufio::Writer>(w);
  }
  void Give(int caller, std::unique_ptr<bufio::Writer> w) {
    Ring<bufio::Writer*>* own = Own(caller);
    std::unique_lock<std::mutex> lock;
    if (own == nullptr) {
      lock = std::unique_lock<std::mutex>(others_mu_);
      own = &others_;
    }
    if (own->size() < kKeep) {
      own->push_back(w.get());
      (void)w.release();
    }
  }

  static constexpr size_t kKeep = 64;
  static constexpr size_t kShelves = 64;

 private:
  Ring<bufio::Writer*>* Own(int caller) {
    if (caller < 0 || static_cast<size_t>(caller) >= kShelves) return nullptr;
    return &shelves_[static_cast<size_t>(caller)].idle;
  }

  struct alignas(64) Shelf {
    Ring<bufio::Writer*> idle;
  };

  const size_t size_;
  std::array<Shelf, kShelves> shelves_;
  std::mutex others_mu_;
  Ring<bufio::Writer*> others_;
};

}  // namespace qx::http::detail
