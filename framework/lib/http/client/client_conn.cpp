#include "framework/lib/http/client/client_conn.h"

#include "platform/runtime/runtime.h"

namespace qx::http::detail {

ClientConnRecords::~ClientConnRecords() {
  for (ClientConn* c : free_) Delete(c);
}

void ClientConnRecords::Delete(ClientConn* cc) {
  if (cc->br) pools_->PutReader(std::move(cc->br));
  delete cc;
}

ClientConn* ClientConnRecords::Acquire(std::unique_ptr<net::Conn> c) {
  ClientConn* cc = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!free_.empty()) {
      cc = free_.back();
      free_.pop_back();
    }
  }
  if (cc == nullptr) cc = new ClientConn();
  cc->c = std::move(c);
  if (cc->br) {
    cc->br->Reset(cc->c.get());
  } else {
    cc->br = pools_->GetReader(cc->c.get(), read_size_, read_limit_);
  }
  cc->home = runtime::ProcessorIndex();
  cc->created = runtime::Now();
  cc->last_use = cc->created;
  return cc;
}

void ClientConnRecords::Recycle(ClientConn* cc) {
  if (cc->br) cc->br->Shrink();
  std::lock_guard<std::mutex> lock(mu_);
  free_.push_back(cc);
}

}  // namespace qx::http::detail
