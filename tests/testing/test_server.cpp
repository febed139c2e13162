#include "tests/testing/test_server.h"

#include <sys/socket.h>

#include <algorithm>

#include "platform/bufio/reader.h"
#include "platform/format/format.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/ports.h"

namespace qx::testing {

void Exchange::Reply(int status, std::string_view body, std::string_view extra_headers) {
  Raw(format::Sprintf("HTTP/1.1 %d OK\r\nContent-Length: %d\r\n", status,
                      static_cast<int64_t>(body.size())));
  Raw(extra_headers);
  Raw("\r\n");
  Raw(body);
}

TestServer::TestServer(Handler handler, HeaderNames names)
    : handler_(std::move(handler)), names_(names) {
  ln_ = ListenLoopback("test server");
  addr_ = ln_->LocalAddr().ToString();
  wg_.Add(1);
  runtime::Spawn([this] {
    for (;;) {
      Result<std::unique_ptr<net::TCPConn>> c = ln_->Accept();
      if (!c) break;
      conns_.fetch_add(1);
      wg_.Add(1);
      net::TCPConn* raw = c->get();
      {
        std::lock_guard<std::mutex> lock(mu_);
        live_.push_back(raw);
      }
      std::shared_ptr<net::TCPConn> conn(std::move(*c));
      runtime::Spawn([this, conn] { Serve(conn); });
    }
    wg_.Done();
  });
}

TestServer::~TestServer() { Close(); }

void TestServer::Close() {
  if (closed_.exchange(true)) return;
  IgnoreError(ln_->Close());  // stopping: a failed close leaves nothing to undo
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (net::TCPConn* c : live_) IgnoreError(c->Close());  // as above
  }
  wg_.Wait();
}

void TestServer::Serve(std::shared_ptr<net::TCPConn> c) {
  open_.fetch_add(1);
  bufio::Reader r(c.get());
  bufio::Writer w(c.get());
  http::Request req;
  if (names_ == HeaderNames::kAsWritten) req.Header.DisableNormalizing();
  for (int i = 0;; ++i) {
    if (req.Read(r)) break;
    requests_.fetch_add(1);
    Exchange ex{req, w, i};
    handler_(ex);
    IgnoreError(w.Flush());  // a failed write shows in the client under test
    if (ex.reset) {
      struct linger l = {1, 0};
      ::setsockopt(c->fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
      break;
    }
    if (ex.close) break;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    live_.erase(std::remove(live_.begin(), live_.end(), c.get()), live_.end());
  }
  IgnoreError(c->Close());  // the connection is done with either way
  open_.fetch_sub(1);
  wg_.Done();
}

}  // namespace qx::testing
