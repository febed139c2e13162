#include "framework/lib/http/stream.h"

#include <cstring>

#include "framework/lib/http/chunk.h"
#include "framework/lib/http/httputil/pipe_conns.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/process_state.h"
#include "framework/lib/http/request_header.h"
#include "framework/lib/http/response_header.h"
#include "platform/runtime/runtime.h"

namespace qx::http {

namespace {

// The reading end of a stream reader; keeps the pipe alive.
class StreamReader final : public ReadCloser {
 public:
  explicit StreamReader(std::shared_ptr<httputil::PipeConns> pipe) : pipe_(std::move(pipe)) {}
  ~StreamReader() override { pipe_->Close(); }
  Result<size_t> Read(std::span<char> buf) override { return pipe_->Conn2().Read(buf); }
  Error Close() override {
    pipe_->Close();
    return Error();
  }

 private:
  std::shared_ptr<httputil::PipeConns> pipe_;
};

}  // namespace

std::unique_ptr<ReadCloser> NewStreamReader(StreamWriter fn) {
  auto pipe = std::make_shared<httputil::PipeConns>();
  runtime::Spawn([pipe, fn = std::move(fn)] {
    std::unique_ptr<bufio::Writer> w;
    if (auto idle = detail::StreamWriters().Take()) {
      w = std::move(*idle);
      w->Reset(&pipe->Conn1());
    } else {
      w = std::make_unique<bufio::Writer>(&pipe->Conn1(), bufio::Writer::kDefaultSize);
    }
    fn(*w);
    (void)w->Flush();
    (void)pipe->Conn1().Close();
    w->Reset(nullptr);
    detail::StreamWriters().Give(std::move(w));
  });
  return std::make_unique<StreamReader>(pipe);
}

RequestStream::RequestStream(std::string_view prefetched, bufio::Reader* r, ResponseHeader* h)
    : prefetched_(prefetched), reader_(r), resp_header_(h) {}
RequestStream::RequestStream(std::string_view prefetched, bufio::Reader* r, RequestHeader* h)
    : prefetched_(prefetched), reader_(r), req_header_(h) {}

RequestStream::~RequestStream() { (void)Close(); }

Error RequestStream::Close() {
  if (closed_) return Error();
  closed_ = true;
  if (on_close_) {
    OnClose fn = std::move(on_close_);
    fn(done_);
  }
  return Error();
}

int64_t RequestStream::ContentLength() const {
  return resp_header_ ? resp_header_->ContentLength() : req_header_->ContentLength();
}

Error RequestStream::ReadTrailer() {
  return resp_header_ ? resp_header_->ReadTrailer(*reader_) : req_header_->ReadTrailer(*reader_);
}

Result<size_t> RequestStream::Read(std::span<char> p) {
  if (closed_) return io::kEOF;
  if (done_) return io::kEOF;
  const int64_t length = ContentLength();
  if (length == -1) {
    if (chunk_left_ == 0) {
      Result<int64_t> size = ParseChunkSize(*reader_);
      if (!size) return size.error();
      if (*size == 0) {
        Error err = ReadTrailer();
        if (err && err != io::kEOF) return err;
        done_ = true;
        return io::kEOF;
      }
      chunk_left_ = *size;
    }
    if (static_cast<int64_t>(p.size()) > chunk_left_)
      p = p.subspan(0, static_cast<size_t>(chunk_left_));
    Result<size_t> n = reader_->Read(p);
    if (!n) return n.error() == io::kEOF ? io::kErrUnexpectedEOF : n.error();
    total_bytes_read_ += static_cast<int64_t>(*n);
    chunk_left_ -= static_cast<int64_t>(*n);
    if (chunk_left_ == 0) {
      if (Error err = detail::ReadCrLf(*reader_)) return err;
    }
    return n;
  }
  if (total_bytes_read_ == length) {
    done_ = true;
    return io::kEOF;
  }
  if (prefetched_off_ < prefetched_.size()) {
    size_t take = std::min(p.size(), prefetched_.size() - prefetched_off_);
    std::memcpy(p.data(), prefetched_.data() + prefetched_off_, take);
    prefetched_off_ += take;
    total_bytes_read_ += static_cast<int64_t>(take);
    if (total_bytes_read_ == length) done_ = true;
    return take;
  }
  if (length > 0) {
    int64_t missing = length - total_bytes_read_;
    if (static_cast<int64_t>(p.size()) > missing) p = p.subspan(0, static_cast<size_t>(missing));
  }
  Result<size_t> n = reader_->Read(p);
  if (!n) {
    if (n.error() == io::kEOF && length < 0) done_ = true;
    if (n.error() == io::kEOF && length >= 0) return io::kErrUnexpectedEOF;
    return n.error();
  }
  total_bytes_read_ += static_cast<int64_t>(*n);
  if (total_bytes_read_ == length) done_ = true;
  return n;
}

}  // namespace qx::http
