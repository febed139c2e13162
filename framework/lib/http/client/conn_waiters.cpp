#include "framework/lib/http/client/conn_waiters.h"

namespace qx::http::detail {

bool WantConn::Waiting() {
  std::lock_guard<std::mutex> lock(mu);
  return !done;
}

bool WantConn::TryDeliver(ClientConn* c, const Error& e) {
  std::lock_guard<std::mutex> lock(mu);
  if (done) return false;
  if (c == nullptr && !e) throw Panic("http: internal error: misuse of tryDeliver");
  conn = c;
  err = e;
  done = true;
  ready.Set();
  return true;
}

ClientConn* WantConn::Cancel(const Error& e) {
  std::lock_guard<std::mutex> lock(mu);
  if (!done) {
    done = true;
    ready.Set();
  }
  ClientConn* taken = conn;
  conn = nullptr;
  err = e;
  return taken;
}

void ConnWaiters::Push(std::shared_ptr<WantConn> w) { q_.push_back(std::move(w)); }

std::shared_ptr<WantConn> ConnWaiters::PopWaiting() {
  while (!q_.empty()) {
    std::shared_ptr<WantConn> front = std::move(q_.front());
    q_.pop_front();
    if (front->Waiting()) return front;
  }
  return nullptr;
}

void ConnWaiters::DropSettled() {
  while (!q_.empty() && !q_.front()->Waiting()) q_.pop_front();
}

}  // namespace qx::http::detail
