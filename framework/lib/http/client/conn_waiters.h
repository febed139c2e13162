// Requests waiting for a connection of a host at its limit (MaxConnWaitTimeout). Internal to
// the client.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "framework/lib/http/client/client_conn.h"
#include "platform/base/error.h"
#include "platform/runtime/event.h"

namespace qx::http::detail {

// One request waiting for a connection. Exactly one of the deliverer and the waiter's own
// Cancel settles it; `ready` is set once it is settled.
struct WantConn {
  std::mutex mu;
  runtime::Event ready;
  bool done = false;
  ClientConn* conn = nullptr;
  Error err;

  bool Waiting();
  // Hands over a connection or an error; false when the wait is over already.
  bool TryDeliver(ClientConn* c, const Error& e);
  // Ends the wait with err; returns a connection delivered meanwhile (or null), which the
  // caller gives back.
  ClientConn* Cancel(const Error& err);
};

// The queue of waiting requests, oldest first. Not locked: the host guards it with the lock
// that also guards its connection count.
class ConnWaiters {
 public:
  void Push(std::shared_ptr<WantConn> w);
  // The oldest request still waiting, removed from the queue; null when none waits.
  std::shared_ptr<WantConn> PopWaiting();
  // Drops settled requests at the front, so the queue does not grow with them.
  void DropSettled();

 private:
  std::deque<std::shared_ptr<WantConn>> q_;
};

}  // namespace qx::http::detail
