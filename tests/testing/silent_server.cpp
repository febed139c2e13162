#include "tests/testing/silent_server.h"

#include "platform/runtime/runtime.h"
#include "tests/testing/ports.h"

namespace qx::testing {

SilentServer::SilentServer(runtime::Duration backstop) : backstop_(backstop) {
  ln_ = ListenLoopback("silent server");
  addr_ = ln_->LocalAddr().ToString();
  wg_.Add(1);
  runtime::Spawn([this] {
    for (;;) {
      Result<std::unique_ptr<net::TCPConn>> c = ln_->Accept();
      if (!c) break;
      conns_.fetch_add(1);
      std::shared_ptr<net::TCPConn> conn(std::move(*c));
      {
        std::lock_guard<std::mutex> lock(mu_);
        live_.push_back(conn);
      }
      wg_.Add(1);
      runtime::Spawn([this, conn] { Swallow(conn); });
    }
    wg_.Done();
  });
}

SilentServer::~SilentServer() {
  IgnoreError(ln_->Close());  // stopping: a failed close leaves nothing to undo
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::shared_ptr<net::TCPConn>& c : live_) IgnoreError(c->Close());  // as above
  }
  wg_.Wait();
}

void SilentServer::Swallow(std::shared_ptr<net::TCPConn> c) {
  IgnoreError(c->SetReadDeadline(runtime::Now() + backstop_));  // a Conn's deadline cannot fail
  char buf[4096];
  for (;;) {
    Result<size_t> n = c->Read(buf);
    if (!n) break;
    bytes_.fetch_add(*n);
  }
  IgnoreError(c->Close());  // the backstop or the destructor ended it either way
  wg_.Done();
}

}  // namespace qx::testing
