// An in-process, programmable HTTP/1.1 server on 127.0.0.1 for client tests.
//
// Every connection runs on a task of its own: requests are read one after another and each
// is handed to the handler, which writes whatever bytes it wants (status lines, headers,
// fixed, chunked or close-delimited bodies, interim responses, garbage) and may ask for the
// connection to be closed or reset afterwards. The server counts connections and requests.
// Must be started and used inside runtime::Run; Close (or the destructor) stops it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lib/http/request.h"
#include "platform/bufio/writer.h"
#include "platform/net/tcp.h"
#include "platform/runtime/wait_group.h"

namespace qx::testing {

struct Exchange {
  http::Request& req;
  bufio::Writer& out;
  // Index of the request on its connection (0 for the first).
  int index_on_conn;
  // Close the connection after this answer (its bytes are flushed first).
  bool close = false;
  // Reset the connection (RST) after this answer instead of closing it.
  bool reset = false;

  // A complete answer with a fixed length body.
  void Reply(int status, std::string_view body, std::string_view extra_headers = {});
  // A peer that went away shows in the client under test; the handler has nobody to tell.
  void Raw(std::string_view bytes) { IgnoreError(out.WriteString(bytes)); }
  void Flush() { IgnoreError(out.Flush()); }
};

class TestServer {
 public:
  using Handler = std::function<void(Exchange&)>;
  // How the handler sees request header names: normalised (X-Request-Id), or as the client
  // wrote them.
  enum class HeaderNames { kNormalised, kAsWritten };

  // Listens on a free port of 127.0.0.1.
  explicit TestServer(Handler handler, HeaderNames names = HeaderNames::kNormalised);
  ~TestServer();

  // "127.0.0.1:port"
  const std::string& Addr() const { return addr_; }
  std::string URL(std::string_view path) const { return "http://" + addr_ + std::string(path); }
  int Connections() const { return conns_.load(); }
  int Requests() const { return requests_.load(); }
  // Connections open now.
  int OpenConnections() const { return open_.load(); }
  // Stops accepting and closes every connection; waits for their tasks.
  void Close();

 private:
  void Serve(std::shared_ptr<net::TCPConn> c);

  Handler handler_;
  const HeaderNames names_;
  std::unique_ptr<net::Listener> ln_;
  std::string addr_;
  std::atomic<int> conns_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> open_{0};
  std::atomic<bool> closed_{false};
  runtime::WaitGroup wg_;
  std::mutex mu_;
  std::vector<net::TCPConn*> live_;
};

}  // namespace qx::testing
