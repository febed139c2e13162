// The pooled connection records of one host and their recycling. Internal to the client.
//
// A record carries a connection with its buffered reader, which stays with the record (and so
// with the connection) from exchange to exchange, so reading touches no shared pool; a closed
// connection's record keeps its reader and is recycled for the next dial. Writers are lent per
// exchange instead (writer_shelf.h): a connection holds one only while its request is written.
// A reader may grow for a header block larger than its size (ClientSettings::
// read_buffer_limit); it is shrunk again when its connection is released or its record
// recycled, so one large answer does not pin the memory.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "framework/lib/http/client/bufio_pools.h"
#include "platform/bufio/reader.h"
#include "platform/net/conn.h"
#include "platform/runtime/time.h"

namespace qx::http::detail {

struct ClientConn {
  std::unique_ptr<net::Conn> c;
  runtime::Time created;
  runtime::Time last_use;
  int home = 0;  // the processor that dialed it
  std::unique_ptr<bufio::Reader> br;
};

// Records of one host. Safe from any thread; the buffers come from (and go back to) `pools`,
// which must outlive it.
class ClientConnRecords {
 public:
  ClientConnRecords(std::shared_ptr<BufioPools> pools, int read_size, int read_limit)
      : pools_(std::move(pools)), read_size_(read_size), read_limit_(read_limit) {}
  ~ClientConnRecords();
  ClientConnRecords(const ClientConnRecords&) = delete;
  ClientConnRecords& operator=(const ClientConnRecords&) = delete;

  // A record over c, dialed now on the calling processor.
  ClientConn* Acquire(std::unique_ptr<net::Conn> c);
  // Takes back the record of a closed connection (cc->c already reset); its reader is shrunk.
  void Recycle(ClientConn* cc);
  // Frees a record that is in no list, giving its buffers back to the pools.
  void Delete(ClientConn* cc);

 private:
  std::shared_ptr<BufioPools> pools_;
  const int read_size_;
  const int read_limit_;
  std::mutex mu_;
  std::vector<ClientConn*> free_;
};

}  // namespace qx::http::detail
