#include "framework/lib/http/response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "framework/lib/http/header_names.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/stream.h"
#include "platform/runtime/errors.h"

namespace qx::http {

namespace {

// A file opened as a body stream.
class FileReader final : public ReadCloser {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() override { (void)Close(); }
  Result<size_t> Read(std::span<char> buf) override {
    if (fd_ < 0) return runtime::kErrClosed;
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return io::kEOF;
      if (errno != EINTR) return runtime::ErrnoError("read", errno);
    }
  }
  Error Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    return Error();
  }

 private:
  int fd_;
};

Result<std::string> Decoded(detail::Coding coding, std::string_view body, int64_t limit) {
  std::string out;
  if (Error err = detail::DecodeBody(coding, body, limit, out)) return err;
  return out;
}

}  // namespace

std::string_view PeekAny(ResponseHeader& h, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    std::string_view v = h.Peek(n);
    if (!v.empty()) return v;
  }
  return {};
}

Response::~Response() = default;

std::string_view Response::Body() {
  DrainStream();
  return BufferBytes();
}

void Response::AppendBody(std::string_view b) {
  (void)CloseBodyStream();
  Buffer().Append(b);
}

void Response::SetBody(std::string_view b) {
  (void)CloseBodyStream();
  Buffer().Set(b);
}

void Response::SetRawBody(std::string_view b) {
  ClearContentEncoding();
  SetBody(b);
}

std::string Response::SwapBody(std::string_view b) {
  bufferpool::ByteBuffer& buf = Buffer();
  DrainStream();
  std::string old = buf.String();
  buf.Set(b);
  return old;
}

void Response::SetBodyStream(std::unique_ptr<io::Reader> stream, int64_t size) {
  ResetBody();
  SetStream(std::move(stream));
  Header.SetContentLength(size);
}

void Response::SetBodyStreamWriter(std::function<void(bufio::Writer&)> fn) {
  SetBodyStream(NewStreamReader(std::move(fn)), -1);
}

Error Response::BodyWriteTo(io::Writer& w) {
  if (IsBodyStream()) {
    Result<int64_t> n = CopyZeroAlloc(w, *BodyStream());
    (void)CloseBodyStream();
    return n ? Error() : n.error();
  }
  Result<size_t> n = w.Write(BufferBytes());
  return n ? Error() : n.error();
}

std::string_view Response::GetRawBody() {
  if (GetBodyLength() <= 0) return {};
  std::string_view ce = PeekAny(Header, {"content-encoding", "Content-Encoding"});
  detail::Coding coding;
  if (ce == kValueGzip) {
    coding = detail::Coding::kGzip;
  } else if (ce == kValueDeflate) {
    coding = detail::Coding::kDeflate;
  } else {
    return Body();
  }
  if (Error err = detail::DecodeBody(coding, Body(), body_limit_, raw_)) raw_.assign(err.Message());
  return raw_;
}

Result<std::string> Response::BodyGunzip() {
  return Decoded(detail::Coding::kGzip, Body(), body_limit_);
}
Result<std::string> Response::BodyInflate() {
  return Decoded(detail::Coding::kDeflate, Body(), body_limit_);
}
Result<std::string> Response::BodyUnbrotli() {
  return Decoded(detail::Coding::kBrotli, Body(), body_limit_);
}

Result<std::string> Response::BodyUncompressed() {
  std::string_view ce = Header.ContentEncoding();
  if (ce.empty()) return std::string(Body());
  if (ce == "br") return BodyUnbrotli();
  if (ce == kValueGzip) return BodyGunzip();
  if (ce == kValueDeflate) return BodyInflate();
  return kErrUnsupportedContentEncoding;
}

std::pair<bool, std::string_view> Response::IsCompressed() {
  std::string_view ce = PeekAny(Header, {"content-encoding", "Content-Encoding"});
  return {!ce.empty(), ce};
}

void Response::ClearContentEncoding() {
  Header.Del("content-encoding");
  Header.Del("Content-Encoding");
}

Error Response::SendFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return runtime::ErrnoError("open " + path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return runtime::ErrnoError("stat " + path, e);
  }
  auto mtime = std::chrono::system_clock::time_point(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  Header.SetLastModified(std::chrono::time_point_cast<std::chrono::system_clock::duration>(mtime));
  SetBodyStream(std::make_unique<FileReader>(fd), static_cast<int64_t>(st.st_size));
  return Error();
}

void Response::Reset() {
  const int64_t keep = ResponseBodyKeepLimit();
  if (keep >= 0 && BufferOrNull() != nullptr) ReleaseBody(keep);
  Header.Reset();
  ResetBody();
  SkipBody = false;
  ImmediateHeaderFlush = false;
  StreamBody = false;
  raddr_ = net::Addr();
  laddr_ = net::Addr();
  body_limit_ = 0;
}

void Response::CopyTo(Response& dst) {
  dst.Reset();
  Header.CopyTo(dst.Header);
  dst.SkipBody = SkipBody;
  dst.raddr_ = raddr_;
  dst.laddr_ = laddr_;
  if (BufferOrNull() != nullptr) {
    dst.Buffer().Set(BufferBytes());
  } else if (dst.BufferOrNull() != nullptr) {
    dst.BufferOrNull()->Reset();
  }
}

void Response::CopyMergeHeader(Response& other) {
  Header.SetStatusCode(other.Header.StatusCode());
  other.Header.VisitAll([this](std::string_view k, std::string_view v) { Header.Set(k, v); });
  SetBody(other.Body());
  auto [compressed, ce] = other.IsCompressed();
  if (compressed) {
    Header.SetContentEncoding(ce);
  } else {
    ClearContentEncoding();
  }
}

}  // namespace qx::http
