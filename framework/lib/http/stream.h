// Body streams: a reader fed by a callback that writes a body (NewStreamReader), and the
// reader of a body that is read from the connection while the caller reads it
// (RequestStream).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/http/message_body.h"
#include "framework/lib/http/request.h"
#include "platform/bufio/reader.h"

namespace qx::http {

class RequestHeader;
class ResponseHeader;

// A reader of what fn writes: fn runs on a task of its own with a pooled buffered writer over
// an in-memory pipe, at most four writes ahead of the reader; the reader ends once fn has
// returned. Closing the reader early makes fn's further writes fail with "connection
// closed". Must be called on a task.
std::unique_ptr<ReadCloser> NewStreamReader(StreamWriter fn);

// A body read from the connection while the caller reads it. The header tells the framing
// (ContentLength: -1 chunked, other negatives until the connection ends) and reads the
// trailer of a chunked body. `prefetched` are the body bytes read together with the header.
class RequestStream final : public ReadCloser {
 public:
  // Called once when the stream is closed, with whether the body was read to its end.
  using OnClose = std::function<void(bool complete)>;

  RequestStream(std::string_view prefetched, bufio::Reader* r, ResponseHeader* h);
  RequestStream(std::string_view prefetched, bufio::Reader* r, RequestHeader* h);
  ~RequestStream() override;

  Result<size_t> Read(std::span<char> buf) override;
  Error Close() override;
  void SetOnClose(OnClose fn) { on_close_ = std::move(fn); }

 private:
  int64_t ContentLength() const;
  Error ReadTrailer();

  std::string prefetched_;
  size_t prefetched_off_ = 0;
  bufio::Reader* reader_;
  ResponseHeader* resp_header_ = nullptr;
  RequestHeader* req_header_ = nullptr;
  int64_t total_bytes_read_ = 0;
  int64_t chunk_left_ = 0;
  bool done_ = false;
  bool closed_ = false;
  OnClose on_close_;
};

}  // namespace qx::http
