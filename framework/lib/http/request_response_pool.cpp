#include "framework/lib/http/request_response_pool.h"

namespace qx::http {

RequestResponsePool::RequestResponsePool(std::string_view tag)
    : requests_(bufferpool::NewObjectPool<Request>(
          tag, [] { return std::make_unique<Request>(); }, {}, 10000, 1073741824)),
      responses_(bufferpool::NewObjectPool<Response>(
          tag, [] { return std::make_unique<Response>(); }, {}, 10000, 1073741824)) {}

std::unique_ptr<Request> RequestResponsePool::AcquireRequestWithTag(std::string_view tag) {
  std::unique_ptr<Request> r = requests_->Get();
  r->Tag.assign(tag);
  return r;
}

std::unique_ptr<Response> RequestResponsePool::AcquireResponseWithTag(std::string_view tag) {
  std::unique_ptr<Response> r = responses_->Get();
  r->Tag.assign(tag);
  return r;
}

void RequestResponsePool::ReleaseRequest(std::unique_ptr<Request> req) {
  if (!req) return;
  req->Reset();
  // A pooled body buffer goes back to its byte-buffer pool; an own buffer stays with the
  // request for its next use.
  if (req->BodyBufferEnabled) req->ReleaseBody(-1);
  requests_->Put(std::move(req));
}

void RequestResponsePool::ReleaseResponse(std::unique_ptr<Response> resp) {
  if (!resp) return;
  resp->Reset();
  if (resp->BodyBufferEnabled) resp->ReleaseBody(-1);
  responses_->Put(std::move(resp));
}

RequestResponsePool& LibraryRequestResponsePool() {
  static RequestResponsePool* p = new RequestResponsePool(kDefaultHTTPPoolTag);
  return *p;
}

}  // namespace qx::http
