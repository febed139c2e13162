#include "framework/lib/http/message_body.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "framework/lib/bufferpool/pool.h"
#include "framework/lib/http/compress.h"
#include "framework/lib/http/header_names.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "framework/lib/http/stream.h"

namespace qx::http {

namespace {
std::atomic<int64_t> g_request_keep_limit{-1};
std::atomic<int64_t> g_response_keep_limit{-1};

bufferpool::Pool* DefaultBodyPool(bool response) {
  // Made once, on first use, with the limits of the library's body pools.
  static bufferpool::Pool* request_pool = nullptr;
  static bufferpool::Pool* response_pool = nullptr;
  static std::once_flag request_once, response_once;
  if (response) {
    std::call_once(response_once, [] {
      response_pool = bufferpool::NewTaggedPool(kDefaultResponseBodyTag, 0, 1073741824, 100000);
    });
    return response_pool;
  }
  std::call_once(request_once, [] {
    request_pool = bufferpool::NewTaggedPool(kDefaultRequestBodyTag, 0, 1073741824, 100000);
  });
  return request_pool;
}
}  // namespace

void SetRequestBodyKeepLimit(int64_t limit) { g_request_keep_limit.store(limit); }
void SetResponseBodyKeepLimit(int64_t limit) { g_response_keep_limit.store(limit); }
int64_t RequestBodyKeepLimit() { return g_request_keep_limit.load(std::memory_order_relaxed); }
int64_t ResponseBodyKeepLimit() { return g_response_keep_limit.load(std::memory_order_relaxed); }

Result<size_t> LimitedReader::Read(std::span<char> buf) {
  if (n_ <= 0) return io::kEOF;
  if (static_cast<int64_t>(buf.size()) > n_) buf = buf.subspan(0, static_cast<size_t>(n_));
  Result<size_t> r = source_->Read(buf);
  if (r) n_ -= static_cast<int64_t>(*r);
  return r;
}

Error LimitedReader::Close() { return owned_ ? CloseStream(owned_.get()) : Error(); }

int64_t LimitedReaderSize(io::Reader* r) {
  if (auto* l = dynamic_cast<LimitedReader*>(r)) return l->N();
  return -1;
}

Error CloseStream(io::Reader* stream) {
  if (auto* c = dynamic_cast<ReadCloser*>(stream)) return c->Close();
  return Error();
}

namespace detail {

MessageBody::~MessageBody() {
  (void)CloseBodyStream();
  DetachBuffer();
}

bufferpool::ByteBuffer& MessageBody::Buffer() {
  if (body_ != nullptr) return *body_;
  if (BodyBufferEnabled) {
    pool_ = Tag.empty() ? DefaultBodyPool(response_) : bufferpool::GetPoolByTag(Tag);
    body_ = pool_->Get();
  } else {
    body_ = new bufferpool::ByteBuffer();
    pool_ = nullptr;
  }
  return *body_;
}

void MessageBody::DetachBuffer() {
  if (body_ == nullptr) return;
  if (pool_ != nullptr) {
    pool_->Put(body_);
  } else {
    delete body_;
  }
  body_ = nullptr;
  pool_ = nullptr;
}

void MessageBody::ReleaseBody(int64_t limit) {
  if (body_ == nullptr || static_cast<int64_t>(body_->Cap()) <= limit) return;
  (void)CloseBodyStream();
  DetachBuffer();
}

Error MessageBody::CloseBodyStream() {
  if (!stream_) return Error();
  Error err = CloseStream(stream_.get());
  stream_.reset();
  return err;
}

void MessageBody::SetStream(std::unique_ptr<io::Reader> s) {
  (void)CloseBodyStream();
  stream_ = std::move(s);
}

void MessageBody::DrainStream() {
  if (!stream_) return;
  bufferpool::ByteBuffer& b = Buffer();
  b.Reset();
  Result<int64_t> n = CopyZeroAlloc(b, *stream_);
  (void)CloseBodyStream();
  if (!n) b.Set(n.error().Message());
}

void MessageBody::ResetBodyState() {
  body_length_ = -1;
  (void)CloseBodyStream();
  if (body_ != nullptr) body_->Reset();
}

template <class M>
void MessageBase<M>::SetBodyStream(std::unique_ptr<io::Reader> stream, int64_t size) {
  Self().ResetBody();
  SetStream(std::move(stream));
  Self().Header.SetContentLength(size);
}

template <class M>
void MessageBase<M>::SetBodyStreamWriter(StreamWriter fn) {
  SetBodyStream(NewStreamReader(std::move(fn)), -1);
}

template class MessageBase<Request>;
template class MessageBase<Response>;

int64_t MessageBody::CachedLength(std::string_view bytes) {
  if (body_length_ <= 0) body_length_ = static_cast<int64_t>(bytes.size());
  return body_length_;
}

void MessageBody::CopyBufferTo(MessageBody& dst) const {
  if (body_ != nullptr) {
    dst.Buffer().Set(body_->Bytes());
  } else if (dst.body_ != nullptr) {
    dst.body_->Reset();
  }
}

std::string MessageBody::SwapBody(std::string_view b) {
  bufferpool::ByteBuffer& buf = Buffer();
  DrainStream();
  std::string old = buf.String();
  buf.Set(b);
  return old;
}

Error MessageBody::BodyWriteTo(io::Writer& w) {
  if (IsBodyStream()) {
    Result<int64_t> n = CopyZeroAlloc(w, *BodyStream());
    (void)CloseBodyStream();
    return n ? Error() : n.error();
  }
  Result<size_t> n = w.Write(BufferBytes());
  return n ? Error() : n.error();
}

std::string_view MessageBody::DecodedOrRaw(std::string_view ce, std::string_view body,
                                           int64_t limit, bool* too_large) {
  Coding coding;
  if (ce == kValueGzip) {
    coding = Coding::kGzip;
  } else if (ce == kValueDeflate) {
    coding = Coding::kDeflate;
  } else {
    return body;
  }
  std::string& raw = Raw();
  if (Error err = DecodeBody(coding, body, limit, raw)) {
    if (too_large != nullptr && err == kErrBodyTooLarge) {
      *too_large = true;
      std::string().swap(raw);  // what was decoded so far is of no use
      return {};
    }
    raw.assign(err.Message());
  }
  return raw;
}

}  // namespace detail
}  // namespace qx::http
