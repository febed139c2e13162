// Putting a Request on the wire and reading one from it.
#include <limits>
#include <memory>

#include "framework/lib/bufferpool/pool.h"
#include "framework/lib/http/chunk.h"
#include "framework/lib/http/compress.h"
#include "framework/lib/http/header_names.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/stream.h"
#include "platform/format/format.h"

namespace qx::http {

namespace {

// The Host header of a URI host: an IPv6 literal's zone ("[fe80::1%eth0]:80") names an
// interface of this machine only, and is left out for the server ("[fe80::1]:80").
void SetHostHeader(RequestHeader& h, std::string_view host) {
  const size_t zone = host.starts_with('[') ? host.find('%') : std::string_view::npos;
  const size_t end = zone == std::string_view::npos ? zone : host.find(']', zone);
  if (end == std::string_view::npos) {
    h.SetHost(host);
    return;
  }
  std::string plain(host.substr(0, zone));
  plain.append(host.substr(end));
  h.SetHost(plain);
}

}  // namespace

Error Request::PrepareHost() {
  std::string_view host = Header.Host();
  if (host.empty() || parsed_uri_) {
    URI& uri = ParsedURI();
    if (host.empty()) {
      if (uri.Host().empty()) return kErrMissingHost;
      SetHostHeader(Header, uri.Host());
    } else if (!UseHostHeader) {
      SetHostHeader(Header, uri.Host());
    }
    Header.SetRequestURIOf(uri);
    if (!uri.Username().empty()) {
      std::string auth = GetBasicAuthHeader(uri.Username(), uri.Password());
      Header.Set(kHeaderAuthorization, auth);
    }
  }
  return Error();
}

Result<bool> Request::InMemoryBytes(std::string_view& head, std::string_view& body, bool kept) {
  if (IsBodyStream() || OnlyMultipartForm()) return false;
  body = BufferBytes();
  if (body.empty()) body = PostArgsBody();
  if (kept && head_kept_ && kept_close_ == Header.ConnectionClose() &&
      body.size() == kept_body_size_) {
    // Nothing changed since that write (see Keep): what PrepareHost and the length would set
    // is set already, and the block they gave is the one kept.
    head = rare_->kept_head;
    return true;
  }
  QX_RETURN_IF_ERROR(PrepareHost());
  if (!body.empty() || !Header.IsHead()) {
    Header.SetContentLength(static_cast<int64_t>(body.size()));
  }
  head = Header.Header();
  if (kept && kept_owner_ != nullptr) {
    std::string& copy = MakeRare().kept_head;
    copy.assign(head);
    head = copy;
    head_kept_ = true;
    kept_close_ = Header.ConnectionClose();
    kept_body_size_ = body.size();
  }
  return true;
}

Error Request::Write(bufio::Writer& w) {
  std::string_view head, body;
  QX_ASSIGN_OR_RETURN(bool in_memory, InMemoryBytes(head, body, false));
  if (in_memory) {
    Result<size_t> n = w.Write(head);
    if (n && !body.empty()) n = w.Write(body);
    return n ? Error() : n.error();
  }
  QX_RETURN_IF_ERROR(PrepareHost());
  if (IsBodyStream()) return WriteBodyStream(w);

  // Only a multipart form: it is marshalled into the body here.
  bufferpool::ByteBuffer tmp;
  if (Error err = WriteMultipartForm(tmp, *rare_->form, rare_->form_boundary)) {
    return format::Errorf("error when marshaling multipart form: %w", err);
  }
  const std::string form_bytes = tmp.String();
  Header.SetMultipartFormBoundary(rare_->form_boundary);
  body = form_bytes;
  if (body.empty()) body = PostArgsBody();
  const bool send = !body.empty() || !Header.IsHead();
  if (send) Header.SetContentLength(static_cast<int64_t>(body.size()));
  QX_RETURN_IF_ERROR(Header.Write(w));
  if (send && !body.empty()) {
    Result<size_t> n = w.Write(body);
    if (!n) return n.error();
  }
  return Error();
}

Error Request::WriteBodyStream(bufio::Writer& w) {
  io::Reader* stream = BodyStream();
  const int64_t size = detail::StreamLength(Header, stream);
  Error err;
  if (size >= 0) {
    err = Header.Write(w);
    if (!err) err = detail::WriteBodyFixedSize(w, *stream, size);
  } else {
    Header.SetContentLength(-1);
    err = Header.Write(w);
    if (!err) err = detail::WriteBodyChunked(w, *stream);
    if (!err) err = Header.WriteTrailer(w);
  }
  Error cerr = CloseBodyStream();
  return err ? err : cerr;
}

Result<int64_t> Request::WriteTo(io::Writer& w) { return detail::WriteBufio(*this, w); }

std::string Request::String() { return detail::HTTPString(*this); }

// --- Reading (server side)

bool Request::MayContinue() { return Header.Peek(kHeaderExpect) == kValue100Continue; }

Error Request::ReadLimitBody(bufio::Reader& r, int64_t limit) {
  return ReadHeaderAndBody(r, limit, false);
}

Error Request::ReadLimitBodyGetOnly(bufio::Reader& r, int64_t limit) {
  return ReadHeaderAndBody(r, limit, true);
}

Error Request::ReadHeaderAndBody(bufio::Reader& r, int64_t limit, bool get_only) {
  ResetBody();
  ResetParsed();
  QX_RETURN_IF_ERROR(Header.Read(r));
  if (get_only && !Header.IsGet()) return kErrNonGETRequest;
  if (MayContinue()) return Error();
  return ContinueReadBody(r, limit, true);
}

Error Request::ReadMultipartFormBody(bufio::Reader& r, int64_t size, int64_t max_in_memory) {
  Rare& rare = MakeRare();
  rare.form_boundary.assign(Header.MultipartFormBoundary());
  Result<http::MultipartForm> f = ReadMultipartForm(r, rare.form_boundary, size, max_in_memory);
  if (!f) return f.error();
  rare.form = std::make_unique<http::MultipartForm>(std::move(*f));
  return Error();
}

Error Request::ContinueReadBody(bufio::Reader& r, int64_t limit, bool pre_parse_multipart) {
  const int64_t length = Header.ContentLength();
  if (length > 0) {
    if (limit > 0 && length > limit) return kErrBodyTooLarge;
    if (pre_parse_multipart && !Header.MultipartFormBoundary().empty() &&
        PeekAny(Header, {"content-encoding", "Content-Encoding"}).empty()) {
      Error err = ReadMultipartFormBody(r, length, 16777216);
      if (err) Reset();
      return err;
    }
  }
  if (length != -2) {
    QX_RETURN_IF_ERROR(ReadBody(r, length, limit));
    if (Header.ContentLength() == -1) {
      Error err = Header.ReadTrailer(r);
      if (err && err != io::kEOF) return err;
    }
  }
  if (length == -2 && !Header.IsHead()) Header.SetContentLength(0);
  return Error();
}

Error Request::ReadBody(bufio::Reader& r, int64_t content_length, int64_t limit) {
  bufferpool::ByteBuffer& b = Buffer();
  b.Reset();
  Error err;
  if (content_length >= 0) {
    if (limit > 0 && content_length > limit) {
      err = kErrBodyTooLarge;
    } else {
      err = detail::AppendBodyFixedSize(r, b, content_length);
    }
  } else if (content_length == -1) {
    err = detail::ReadBodyChunked(r, limit, b);
  } else {
    err = detail::ReadBodyIdentity(r, limit, b);
    if (!err) Header.SetContentLength(static_cast<int64_t>(b.Len()));
  }
  if (err) {
    Reset();
    return err;
  }
  return Error();
}

Error Request::ContinueReadBodyStream(bufio::Reader& r, int64_t limit, bool pre_parse_multipart) {
  const int64_t length = Header.ContentLength();
  if (length > 0 && pre_parse_multipart && !Header.MultipartFormBoundary().empty() &&
      Header.Peek("content-encoding").empty()) {
    Error err = ReadMultipartFormBody(r, length, 16777216);
    if (err) Reset();
    return err;
  }
  if (length == -2) {
    Header.SetContentLength(0);
    return Error();
  }
  bufferpool::ByteBuffer& b = Buffer();
  b.Reset();
  Error err;
  if (length == -1) {
    err = kErrChunkedStream;
  } else {
    int64_t n = std::min<int64_t>(length < 0 ? limit : std::min(length, limit), 8192);
    if (length >= 0 && limit >= length) {
      err = detail::AppendBodyFixedSize(r, b, n);
    } else {
      err = detail::ReadBodyIdentity(r, n, b);
    }
    if (!err && limit < length) err = kErrBodyTooLarge;
  }
  if (err == kErrBodyTooLarge || err == kErrChunkedStream || !err) {
    if (err != kErrChunkedStream) Header.SetContentLength(length);
    SetStream(std::make_unique<RequestStream>(b.Bytes(), &r, &Header));
    return Error();
  }
  Reset();
  return err;
}

Result<http::MultipartForm*> Request::MultipartForm() {
  if (http::MultipartForm* form = Form()) return form;
  const std::string_view boundary = Header.MultipartFormBoundary();
  if (boundary.empty()) {
    if (rare_) rare_->form_boundary.clear();
    return kErrNoMultipartForm;
  }
  Rare& rare = MakeRare();
  rare.form_boundary.assign(boundary);
  std::string_view ce = PeekAny(Header, {"content-encoding", "Content-Encoding"});
  if (IsBodyStream()) {
    // Read as it arrives: no more than kStreamFormMemory bytes of files are held in memory,
    // larger parts go to temporary files.
    if (!ce.empty() && ce != kValueGzip) {
      return format::Errorf("unsupported Content-Encoding: %q", ce);
    }
    std::unique_ptr<Decoder> gunzip;
    io::Reader* src = BodyStream();
    if (ce == kValueGzip) {
      gunzip = AcquireGzipReader(src);
      src = gunzip.get();
    }
    Result<http::MultipartForm> f = ReadMultipartForm(
        *src, rare.form_boundary, std::numeric_limits<int64_t>::max(), kStreamFormMemory);
    if (gunzip) ReleaseGzipReader(std::move(gunzip));
    if (!f) return f.error();
    rare.form = std::make_unique<http::MultipartForm>(std::move(*f));
    return rare.form.get();
  }
  std::string decoded;
  std::string_view body = BufferBytes();
  if (ce == kValueGzip) {
    if (Error err = AppendGunzipBytes(decoded, body)) {
      return format::Errorf("cannot gunzip request body: %w", err);
    }
    body = decoded;
  } else if (!ce.empty()) {
    return format::Errorf("unsupported Content-Encoding: %q", ce);
  }
  io::StringReader sr(body);
  Result<http::MultipartForm> f = ReadMultipartForm(
      sr, rare.form_boundary, static_cast<int64_t>(body.size()), static_cast<int64_t>(body.size()));
  if (!f) return f.error();
  rare.form = std::make_unique<http::MultipartForm>(std::move(*f));
  return rare.form.get();
}

}  // namespace qx::http
