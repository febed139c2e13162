#include "framework/lib/http/response_header.h"

#include "framework/lib/http/cookie.h"
#include "framework/lib/http/header_names.h"
#include "framework/lib/http/header_util.h"
#include "framework/lib/http/server_date.h"

namespace qx::http {

using detail::AssignWithoutNewlines;
using detail::IsValidHeaderName;

namespace {

void AppendLine(std::string& dst, std::string_view key, std::string_view value) {
  dst.append(key);
  dst.append(": ");
  dst.append(value);
  dst.append("\r\n");
}

}  // namespace

void ResponseHeader::NormalizeInto(std::string& dst, std::string_view key) const {
  dst.assign(key);
  if (!disable_normalizing_) detail::NormalizeHeaderKey(dst);
}

bool ResponseHeader::SetSpecial(std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  switch (key[0] | 0x20) {
    case 'c':
      if (CaseInsensitiveCompare(key, kHeaderContentType)) {
        content_type_.assign(value);
        return true;
      }
      if (CaseInsensitiveCompare(key, kHeaderContentEncoding)) {
        content_encoding_.assign(value);
        return true;
      }
      if (CaseInsensitiveCompare(key, kHeaderContentLength)) {
        if (Result<int64_t> n = detail::ParseContentLength(value)) {
          content_length_ = *n;
          content_length_bytes_.assign(value);
        }
        return true;
      }
      if (CaseInsensitiveCompare(key, kHeaderConnection)) {
        if (CaseInsensitiveCompare(value, kValueClose)) {
          connection_close_ = true;
        } else {
          ResetConnectionClose();
          h_.Set(key, value);
        }
        return true;
      }
      return false;
    case 's':
      if (CaseInsensitiveCompare(key, kHeaderServer)) {
        server_.assign(value);
        return true;
      }
      if (CaseInsensitiveCompare(key, kHeaderSetCookie)) {
        ArgsKV& kv = cookies_.Alloc();
        GetCookieKey(kv.key, value);
        kv.value.assign(value);
        return true;
      }
      return false;
    case 't':
      if (CaseInsensitiveCompare(key, kHeaderTransferEncoding)) return true;
      if (CaseInsensitiveCompare(key, kHeaderTrailer)) {
        (void)detail::SetTrailerNames(trailer_, value, true, !disable_normalizing_);
        return true;
      }
      return false;
    case 'd':
      return CaseInsensitiveCompare(key, kHeaderDate);  // the shared Date is written
    default:
      return false;
  }
}

bool ResponseHeader::Set(std::string_view key, std::string_view value) {
  if (!IsValidHeaderName(key)) return false;
  AssignWithoutNewlines(buf_kv_.value, value);
  NormalizeInto(buf_kv_.key, key);
  if (!SetSpecial(buf_kv_.key, buf_kv_.value)) h_.Set(buf_kv_.key, buf_kv_.value);
  return true;
}

bool ResponseHeader::SetCanonical(std::string_view key, std::string_view value) {
  if (!IsValidHeaderName(key)) return false;
  AssignWithoutNewlines(buf_kv_.value, value);
  buf_kv_.key.assign(key);
  if (!SetSpecial(buf_kv_.key, buf_kv_.value)) h_.Set(buf_kv_.key, buf_kv_.value);
  return true;
}

bool ResponseHeader::Add(std::string_view key, std::string_view value) {
  if (!IsValidHeaderName(key)) return false;
  AssignWithoutNewlines(buf_kv_.value, value);
  buf_kv_.key.assign(key);
  if (SetSpecial(buf_kv_.key, buf_kv_.value)) return true;
  if (!disable_normalizing_) detail::NormalizeHeaderKey(buf_kv_.key);
  h_.Append(buf_kv_.key, buf_kv_.value);
  return true;
}

std::string_view ResponseHeader::Peek(std::string_view key) {
  NormalizeInto(buf_kv_.key, key);
  const std::string& k = buf_kv_.key;
  auto from_h = [&]() -> std::string_view { return h_.Peek(k).value_or(std::string_view()); };
  if (k == "Content-Type" || k == "content-type") return ContentType();
  if (k == "Content-Encoding" || k == "content-encoding") return content_encoding_;
  if (k == "Server") return server_;
  if (k == "Connection") return connection_close_ ? kValueClose : from_h();
  if (k == "Content-Length") return content_length_bytes_;
  if (k == "Set-Cookie") {
    buf_kv_.value.clear();
    AppendResponseCookieBytes(buf_kv_.value, cookies_);
    return buf_kv_.value;
  }
  if (k == "Trailer") {
    buf_kv_.value.clear();
    AppendKeys(buf_kv_.value, trailer_, ", ");
    return buf_kv_.value;
  }
  return from_h();
}

void ResponseHeader::Del(std::string_view key) {
  NormalizeInto(buf_kv_.key, key);
  const std::string& k = buf_kv_.key;
  if (k == "Content-Type" || k == "content-type") {
    content_type_.clear();
  } else if (k == "Content-Encoding" || k == "content-encoding") {
    content_encoding_.clear();
  } else if (k == "Server") {
    server_.clear();
  } else if (k == "Set-Cookie") {
    cookies_.Reset();
  } else if (k == "Connection") {
    connection_close_ = false;
  } else if (k == "Content-Length") {
    content_length_ = 0;
    content_length_bytes_.clear();
  } else if (k == "Trailer") {
    trailer_.Reset();
  }
  h_.DelAll(k);
}

void ResponseHeader::SetStatusMessage(std::string_view m) { AssignWithoutNewlines(status_message_, m); }
void ResponseHeader::SetProtocol(std::string_view p) { AssignWithoutNewlines(protocol_, p); }

std::string_view ResponseHeader::ContentType() const {
  if (content_type_.empty() && !no_default_content_type_) return kDefaultResponseContentType;
  return content_type_;
}

void ResponseHeader::SetContentType(std::string_view ct) { AssignWithoutNewlines(content_type_, ct); }
void ResponseHeader::SetContentEncoding(std::string_view ce) {
  AssignWithoutNewlines(content_encoding_, ce);
}
void ResponseHeader::SetServer(std::string_view s) { AssignWithoutNewlines(server_, s); }

void ResponseHeader::SetContentLength(int64_t n) {
  if (MustSkipContentLength()) return;
  content_length_ = n;
  content_length_bytes_.clear();
  if (n >= 0) {
    AppendUint(content_length_bytes_, n);
    h_.DelAll(kHeaderTransferEncoding);
  } else if (n == -2) {
    connection_close_ = true;
    h_.Set(kHeaderTransferEncoding, kValueIdentity);
  } else {
    h_.Set(kHeaderTransferEncoding, kValueChunked);
  }
}

void ResponseHeader::ResetConnectionClose() {
  if (connection_close_) {
    connection_close_ = false;
    h_.DelAll(kHeaderConnection);
  }
}

bool ResponseHeader::ConnectionUpgrade() {
  return detail::HasHeaderValue(Peek(kHeaderConnection), kValueUpgrade);
}

bool ResponseHeader::IsCompressibleContentType() const {
  std::string_view ct = ContentType();
  for (std::string_view p : kCompressiblePrefixes) {
    if (ct.substr(0, p.size()) == p) return true;
  }
  return false;
}

void ResponseHeader::SetLastModified(Time t) {
  buf_kv_.value.clear();
  AppendHTTPDate(buf_kv_.value, t);
  h_.Set(kHeaderLastModified, buf_kv_.value);
}

void ResponseHeader::SetContentRange(int64_t start, int64_t end, int64_t size) {
  std::string& v = buf_kv_.value;
  v.assign("bytes ");
  AppendUint(v, start);
  v.push_back('-');
  AppendUint(v, end);
  v.push_back('/');
  AppendUint(v, size);
  h_.Set(kHeaderContentRange, v);
}

void ResponseHeader::SetCookie(Cookie& c) {
  buf_kv_.value.clear();
  c.AppendBytes(buf_kv_.value);
  for (char& ch : buf_kv_.value) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  AssignWithoutNewlines(buf_kv_.key, c.Key());
  cookies_.Set(buf_kv_.key, buf_kv_.value);
}

std::string_view ResponseHeader::PeekCookie(std::string_view name) const {
  return cookies_.Peek(name).value_or(std::string_view());
}

bool ResponseHeader::GetCookie(Cookie& c) const {
  std::optional<std::string_view> v = cookies_.Peek(c.Key());
  if (!v) return false;
  (void)c.Parse(*v);
  return true;
}

void ResponseHeader::DelClientCookie(std::string_view name) {
  std::string key(name);
  DelCookie(key);
  std::unique_ptr<Cookie> c = AcquireCookie();
  c->SetKey(key);
  c->SetExpire(kCookieExpireDelete);
  SetCookie(*c);
  ReleaseCookie(std::move(c));
}

void ResponseHeader::VisitAllCookie(HeaderVisitor fn) const {
  for (const ArgsKV& kv : cookies_) fn(kv.key, kv.value);
}

Error ResponseHeader::AddTrailer(std::string_view names) {
  return detail::SetTrailerNames(trailer_, names, false, !disable_normalizing_);
}

Error ResponseHeader::SetTrailer(std::string_view names) {
  return detail::SetTrailerNames(trailer_, names, true, !disable_normalizing_);
}

void ResponseHeader::VisitAllTrailer(FunctionRef<void(std::string_view)> fn) const {
  for (const ArgsKV& kv : trailer_) fn(kv.key);
}

void ResponseHeader::VisitAll(HeaderVisitor fn) {
  if (!content_length_bytes_.empty()) fn(kHeaderContentLength, content_length_bytes_);
  if (std::string_view ct = ContentType(); !ct.empty()) fn(kHeaderContentType, ct);
  if (!content_encoding_.empty()) fn(kHeaderContentEncoding, content_encoding_);
  if (!server_.empty()) fn(kHeaderServer, server_);
  for (const ArgsKV& kv : cookies_) fn(kHeaderSetCookie, kv.value);
  if (!trailer_.empty()) {
    buf_kv_.value.clear();
    AppendKeys(buf_kv_.value, trailer_, ", ");
    fn(kHeaderTrailer, buf_kv_.value);
  }
  for (const ArgsKV& kv : h_) fn(kv.key, kv.value);
  if (connection_close_) fn(kHeaderConnection, kValueClose);
}

size_t ResponseHeader::Len() {
  size_t n = 0;
  VisitAll([&](std::string_view, std::string_view) { ++n; });
  return n;
}

void ResponseHeader::Reset() {
  disable_normalizing_ = false;
  no_default_content_type_ = false;
  no_default_date_ = false;
  ResetSkipNormalize();
}

void ResponseHeader::ResetSkipNormalize() {
  no_http11_ = false;
  connection_close_ = false;
  status_code_ = 0;
  status_message_.clear();
  protocol_.clear();
  content_length_ = 0;
  content_length_bytes_.clear();
  content_type_.clear();
  content_encoding_.clear();
  server_.clear();
  h_.Reset();
  trailer_.Reset();
  cookies_.Reset();
}

void ResponseHeader::CopyTo(ResponseHeader& dst) const {
  if (&dst == this) return;
  dst.Reset();
  dst.disable_normalizing_ = disable_normalizing_;
  dst.no_http11_ = no_http11_;
  dst.connection_close_ = connection_close_;
  dst.no_default_content_type_ = no_default_content_type_;
  dst.no_default_date_ = no_default_date_;
  dst.status_code_ = status_code_;
  dst.status_message_ = status_message_;
  dst.protocol_ = protocol_;
  dst.content_length_ = content_length_;
  dst.content_length_bytes_ = content_length_bytes_;
  dst.content_type_ = content_type_;
  dst.content_encoding_ = content_encoding_;
  dst.server_ = server_;
  dst.h_.CopyFrom(h_);
  dst.trailer_.CopyFrom(trailer_);
  dst.cookies_.CopyFrom(cookies_);
}

void ResponseHeader::AppendBytes(std::string& dst) {
  dst.clear();
  dst.append(Protocol());
  dst.push_back(' ');
  const int64_t code = status_code_ < 0 ? 200 : status_code_;
  AppendUint(dst, code);
  dst.push_back(' ');
  dst.append(status_message_.empty() ? http::StatusMessage(code) : std::string_view(status_message_));
  dst.append("\r\n");
  if (!server_.empty()) AppendLine(dst, kHeaderServer, server_);
  if (!no_default_date_) {
    dst.append(kHeaderDate);
    dst.append(": ");
    AppendServerDate(dst);
    dst.append("\r\n");
  }
  if (std::string_view ct = ContentType();
      !ct.empty() && (content_length_ != 0 || !content_type_.empty())) {
    AppendLine(dst, kHeaderContentType, ct);
  }
  if (!content_encoding_.empty()) AppendLine(dst, kHeaderContentEncoding, content_encoding_);
  if (!content_length_bytes_.empty()) AppendLine(dst, kHeaderContentLength, content_length_bytes_);
  for (const ArgsKV& kv : h_) {
    if (!trailer_.empty() && trailer_.Has(kv.key)) continue;
    if (!no_default_date_ && kv.key == kHeaderDate) continue;
    AppendLine(dst, kv.key, kv.value);
  }
  if (!trailer_.empty()) {
    dst.append(kHeaderTrailer);
    dst.append(": ");
    AppendKeys(dst, trailer_, ", ");
    dst.append("\r\n");
  }
  for (const ArgsKV& kv : cookies_) AppendLine(dst, kHeaderSetCookie, kv.value);
  if (connection_close_) AppendLine(dst, kHeaderConnection, kValueClose);
  dst.append("\r\n");
}

std::string_view ResponseHeader::Header() {
  AppendBytes(block_);
  return block_;
}

Error ResponseHeader::Write(bufio::Writer& w) {
  Result<size_t> r = w.Write(Header());
  return r ? Error() : r.error();
}

Result<size_t> ResponseHeader::WriteTo(io::Writer& w) { return w.Write(Header()); }

std::string_view ResponseHeader::TrailerHeader() {
  block_.clear();
  for (const ArgsKV& kv : trailer_) AppendLine(block_, kv.key, Peek(kv.key));
  block_.append("\r\n");
  return block_;
}

Error ResponseHeader::WriteTrailer(bufio::Writer& w) {
  Result<size_t> r = w.Write(TrailerHeader());
  return r ? Error() : r.error();
}

}  // namespace qx::http
