// Pools of buffered readers and writers laid over connections, shared by the HostClients of
// one Client. Internal to the client.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"

namespace qx::http::detail {

// Buffered readers and writers for new connection records, shared by the hosts of a Client;
// a record keeps its pair for as long as it lives.
struct BufioPools {
  std::mutex mu;
  std::vector<std::unique_ptr<bufio::Reader>> readers;
  std::vector<std::unique_ptr<bufio::Writer>> writers;

  std::unique_ptr<bufio::Reader> GetReader(io::Reader* src, int size) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!readers.empty()) {
        std::unique_ptr<bufio::Reader> r = std::move(readers.back());
        readers.pop_back();
        r->Reset(src);
        return r;
      }
    }
    return std::make_unique<bufio::Reader>(src, size > 0 ? static_cast<size_t>(size) : 4096);
  }
  void PutReader(std::unique_ptr<bufio::Reader> r) {
    r->Reset(nullptr);
    std::lock_guard<std::mutex> lock(mu);
    readers.push_back(std::move(r));
  }
  std::unique_ptr<bufio::Writer> GetWriter(io::Writer* dst, int size) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!writers.empty()) {
        std::unique_ptr<bufio::Writer> w = std::move(writers.back());
        writers.pop_back();
        w->Reset(dst);
        return w;
      }
    }
    return std::make_unique<bufio::Writer>(dst, size > 0 ? static_cast<size_t>(size) : 4096);
  }
  void PutWriter(std::unique_ptr<bufio::Writer> w) {
    w->Reset(nullptr);
    std::lock_guard<std::mutex> lock(mu);
    writers.push_back(std::move(w));
  }
};

}  // namespace qx::http::detail
