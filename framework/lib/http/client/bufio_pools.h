// Pools of buffered readers laid over connections, shared by the HostClients of one Client.
// Internal to the client. (Writers are lent per exchange: writer_shelf.h.)
#pragma once

#include <memory>
#include <optional>

#include "framework/lib/bufferpool/free_list.h"
#include "platform/bufio/reader.h"

namespace qx::http::detail {

// Idle buffered readers; Get lays one over src, Put takes it back.
template <class T, class Src>
class BufioPool {
 public:
  std::unique_ptr<T> Get(Src* src, int size) {
    if (std::optional<std::unique_ptr<T>> idle = idle_.Take()) {
      (*idle)->Reset(src);
      return std::move(*idle);
    }
    return std::make_unique<T>(src, size > 0 ? static_cast<size_t>(size) : 4096);
  }
  void Put(std::unique_ptr<T> b) {
    b->Reset(nullptr);
    idle_.Give(std::move(b));
  }

 private:
  bufferpool::FreeList<std::unique_ptr<T>> idle_;
};

// Buffered readers for new connection records, shared by the hosts of a Client; a record
// keeps its reader for as long as it lives.
struct BufioPools {
  BufioPool<bufio::Reader, io::Reader> readers;

  std::unique_ptr<bufio::Reader> GetReader(io::Reader* src, int size) {
    return readers.Get(src, size);
  }
  void PutReader(std::unique_ptr<bufio::Reader> r) { readers.Put(std::move(r)); }
};

}  // namespace qx::http::detail
