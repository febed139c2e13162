// RequestResponsePool: a tagged pool of Request and Response objects that callers take for an
// exchange (or a worker's life) and give back.
//
// Released objects are reset; they keep their body buffers (unless BodyBufferEnabled, whose
// buffers go back to their tagged byte-buffer pool), so a pooled object reused for exchange
// after exchange allocates nothing.
#pragma once

#include <memory>
#include <string_view>

#include "framework/lib/bufferpool/object_pool.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"

namespace qx::http {

class RequestResponsePool {
 public:
  explicit RequestResponsePool(std::string_view tag);

  // A reset request with an empty Tag, or with the given tag.
  std::unique_ptr<Request> AcquireRequest() { return AcquireRequestWithTag({}); }
  std::unique_ptr<Request> AcquireRequestWithTag(std::string_view tag);
  void ReleaseRequest(std::unique_ptr<Request> req);
  std::unique_ptr<Response> AcquireResponse() { return AcquireResponseWithTag({}); }
  std::unique_ptr<Response> AcquireResponseWithTag(std::string_view tag);
  void ReleaseResponse(std::unique_ptr<Response> resp);

 private:
  std::shared_ptr<bufferpool::ObjectPool<Request>> requests_;
  std::shared_ptr<bufferpool::ObjectPool<Response>> responses_;
};

inline constexpr std::string_view kDefaultHTTPPoolTag = "default_http";

// The library's own pool, tagged "default_http", for calls made without a response and for
// reading proxy answers.
RequestResponsePool& LibraryRequestResponsePool();

}  // namespace qx::http
