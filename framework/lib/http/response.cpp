#include "framework/lib/http/response.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "framework/lib/http/compress.h"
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

std::string_view Response::GetRawBody() {
  if (GetBodyLength() <= 0) return {};
  std::string_view ce = PeekAny(Header, {"content-encoding", "Content-Encoding"});
  return DecodedOrRaw(ce, Body(), body_limit_);
}

Result<std::string_view> Response::GetRawBodyUpTo(int64_t limit) {
  if (GetBodyLength() <= 0) return std::string_view();
  std::string_view ce = PeekAny(Header, {"content-encoding", "Content-Encoding"});
  bool too_large = false;
  std::string_view body = DecodedOrRaw(ce, Body(), limit, &too_large);
  if (too_large) return kErrBodyTooLarge;
  return body;
}

Result<std::string> Response::BodyGunzip() {
  return detail::DecodedBody(detail::Coding::kGzip, Body(), body_limit_);
}
Result<std::string> Response::BodyInflate() {
  return detail::DecodedBody(detail::Coding::kDeflate, Body(), body_limit_);
}
Result<std::string> Response::BodyUnbrotli() {
  return detail::DecodedBody(detail::Coding::kBrotli, Body(), body_limit_);
}

Result<std::string> Response::BodyUncompressed() {
  return detail::UncompressedBody(
      Header.ContentEncoding(), [this] { return Body(); }, body_limit_);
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
  auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                     std::chrono::nanoseconds(st.st_mtim.tv_nsec));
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
  DiscardBody = false;
  raddr_ = net::Addr();
  laddr_ = net::Addr();
  body_limit_ = 0;
  body_ends_with_connection_ = false;
}

void Response::CopyTo(Response& dst) {
  dst.Reset();
  Header.CopyTo(dst.Header);
  dst.SkipBody = SkipBody;
  dst.raddr_ = raddr_;
  dst.laddr_ = laddr_;
  CopyBufferTo(dst);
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
