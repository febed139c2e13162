// Pools of buffered readers laid over connections, shared by the HostClients of one Client.
// Internal to the client. (Writers are lent per exchange: writer_shelf.h.)
#pragma once

#include <memory>
#include <optional>

#include "framework/lib/bufferpool/free_list.h"
#include "platform/bufio/reader.h"

namespace qx::http::detail {

// Idle buffered readers; Get lays one over src (a new one of `size` bytes, 4096 when 0 or
// less, that may grow to `limit`), Put takes it back.
template <class T, class Src>
class BufioPool {
 public:
  std::unique_ptr<T> Get(Src* src, int size, int limit) {
    if (std::optional<std::unique_ptr<T>> idle = idle_.Take()) {
      (*idle)->Reset(src);
      return std::move(*idle);
    }
    return std::make_unique<T>(src, size > 0 ? static_cast<size_t>(size) : 4096,
                               limit > 0 ? static_cast<size_t>(limit) : 0);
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

  std::unique_ptr<bufio::Reader> GetReader(io::Reader* src, int size, int limit) {
    return readers.Get(src, size, limit);
  }
  void PutReader(std::unique_ptr<bufio::Reader> r) { readers.Put(std::move(r)); }
};

}  // namespace qx::http::detail
