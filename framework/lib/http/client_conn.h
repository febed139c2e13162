// The pooled connection records of one host and their recycling. Internal to the client.
//
// A record carries a connection with its buffered reader and writer; the pair stays with the
// record (and so with the connection) from exchange to exchange, so an exchange touches no
// shared pool. A closed connection's record keeps its pair and is recycled for the next dial.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "framework/lib/http/bufio_pools.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/net/conn.h"
#include "platform/runtime/time.h"

namespace qx::http::detail {

struct ClientConn {
  std::unique_ptr<net::Conn> c;
  runtime::Time created;
  runtime::Time last_use;
  int home = 0;  // the processor that dialed it
  std::unique_ptr<bufio::Reader> br;
  std::unique_ptr<bufio::Writer> bw;
};

// Records of one host. Safe from any thread; the buffers come from (and go back to) `pools`,
// which must outlive it.
class ClientConnRecords {
 public:
  ClientConnRecords(std::shared_ptr<BufioPools> pools, int read_size, int write_size)
      : pools_(std::move(pools)), read_size_(read_size), write_size_(write_size) {}
  ~ClientConnRecords();
  ClientConnRecords(const ClientConnRecords&) = delete;
  ClientConnRecords& operator=(const ClientConnRecords&) = delete;

  // A record over c, dialed now on the calling processor.
  ClientConn* Acquire(std::unique_ptr<net::Conn> c);
  // Takes back the record of a closed connection (cc->c already reset).
  void Recycle(ClientConn* cc);
  // Frees a record that is in no list, giving its buffers back to the pools.
  void Delete(ClientConn* cc);

 private:
  std::shared_ptr<BufioPools> pools_;
  const int read_size_;
  const int write_size_;
  std::mutex mu_;
  std::vector<ClientConn*> free_;
};

}  // namespace qx::http::detail
