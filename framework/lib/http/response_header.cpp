#include "framework/lib/http/response_header.h"

#include "framework/lib/http/cookie.h"
#include "framework/lib/http/header_names.h"
#include "framework/lib/http/header_util.h"
#include "framework/lib/http/server_date.h"

namespace qx::http {

using detail::AppendHeaderLine;
using detail::AssignWithoutNewlines;

bool ResponseHeader::SetSpecial(std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  switch (key[0] | 0x20) {
    case 'c':
      if (EqualFoldToken(key, kHeaderContentEncoding)) {
        content_encoding_.assign(value);
        return true;
      }
      return SetSharedField(key, value);
    case 's':
      if (EqualFoldToken(key, kHeaderServer)) {
        server_.assign(value);
        return true;
      }
      if (EqualFoldToken(key, kHeaderSetCookie)) {
        ArgsKV& kv = MakeRare().cookies.Alloc();
        GetCookieKey(kv.key, value);
        kv.value.assign(value);
        return true;
      }
      return false;
    case 't':
      return SetSharedField(key, value);
    case 'd':
      return EqualFoldToken(key, kHeaderDate);  // the shared Date is written
    default:
      return false;
  }
}

std::string_view ResponseHeader::Peek(std::string_view key) {
  NormalizeInto(buf_kv_.key, key);
  const std::string& k = buf_kv_.key;
  if (k == "Content-Type" || k == "content-type") return ContentType();
  if (k == "Content-Encoding" || k == "content-encoding") return content_encoding_;
  if (k == "Server") return server_;
  if (k == "Set-Cookie") {
    buf_kv_.value.clear();
    AppendResponseCookieBytes(buf_kv_.value, cookie_list());
    return buf_kv_.value;
  }
  if (std::string_view v; PeekSharedField(k, &v)) return v;
  return h_.Peek(k).value_or(std::string_view());
}

void ResponseHeader::Del(std::string_view key) {
  NormalizeInto(buf_kv_.key, key);
  const std::string& k = buf_kv_.key;
  if (k == "Content-Encoding" || k == "content-encoding") {
    content_encoding_.clear();
  } else if (k == "Server") {
    server_.clear();
  } else if (k == "Set-Cookie") {
    if (rare_) rare_->cookies.Reset();
  } else {
    DelSharedField(k);
  }
  h_.DelAll(k);
}

void ResponseHeader::SetStatusMessage(std::string_view m) {
  AssignWithoutNewlines(status_message_.Edit(), m);
}
void ResponseHeader::SetProtocol(std::string_view p) { AssignWithoutNewlines(protocol_, p); }

std::string_view ResponseHeader::ContentType() const {
  if (content_type_.empty() && !no_default_content_type_) return kDefaultResponseContentType;
  return content_type_;
}

void ResponseHeader::SetContentType(std::string_view ct) {
  AssignWithoutNewlines(content_type_, ct);
}
void ResponseHeader::SetContentEncoding(std::string_view ce) {
  AssignWithoutNewlines(content_encoding_, ce);
}
void ResponseHeader::SetServer(std::string_view s) { AssignWithoutNewlines(server_.Edit(), s); }

void ResponseHeader::SetContentLength(int64_t n) {
  if (MustSkipContentLength() || StoreContentLength(n)) return;
  if (n == -2) {
    connection_close_ = true;
    h_.Set(kHeaderTransferEncoding, kValueIdentity);
  } else {
    h_.Set(kHeaderTransferEncoding, kValueChunked);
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
  MakeRare().cookies.Set(buf_kv_.key, buf_kv_.value);
}

std::string_view ResponseHeader::PeekCookie(std::string_view name) const {
  return cookie_list().Peek(name).value_or(std::string_view());
}

bool ResponseHeader::GetCookie(Cookie& c) const {
  std::optional<std::string_view> v = cookie_list().Peek(c.Key());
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
  for (const ArgsKV& kv : cookie_list()) fn(kv.key, kv.value);
}

void ResponseHeader::VisitAll(HeaderVisitor fn) {
  if (!content_length_bytes_.empty()) fn(kHeaderContentLength, content_length_bytes_);
  if (std::string_view ct = ContentType(); !ct.empty()) fn(kHeaderContentType, ct);
  if (!content_encoding_.empty()) fn(kHeaderContentEncoding, content_encoding_);
  if (!server_.empty()) fn(kHeaderServer, server_);
  for (const ArgsKV& kv : cookie_list()) fn(kHeaderSetCookie, kv.value);
  VisitTrailerLine(fn);
  VisitOrdinaryAndClose(fn);
}

void ResponseHeader::Reset() {
  disable_normalizing_ = false;
  no_default_content_type_ = false;
  no_default_date_ = false;
  ResetSkipNormalize();
}

void ResponseHeader::ResetSkipNormalize() {
  ResetShared();
  status_code_ = 0;
  status_message_.clear();
  protocol_.clear();
  content_encoding_.clear();
  server_.clear();
}

void ResponseHeader::CopyTo(ResponseHeader& dst) const {
  if (&dst == this) return;
  dst.Reset();
  CopySharedTo(dst);
  dst.no_default_content_type_ = no_default_content_type_;
  dst.no_default_date_ = no_default_date_;
  dst.status_code_ = status_code_;
  dst.status_message_ = status_message_;
  dst.protocol_ = protocol_;
  dst.content_encoding_ = content_encoding_;
  dst.server_ = server_;
}

void ResponseHeader::AppendBytes(std::string& dst) {
  dst.clear();
  dst.append(Protocol());
  dst.push_back(' ');
  const int64_t code = status_code_ < 0 ? 200 : status_code_;
  AppendUint(dst, code);
  dst.push_back(' ');
  dst.append(status_message_.empty() ? http::StatusMessage(code)
                                     : std::string_view(status_message_));
  dst.append("\r\n");
  if (!server_.empty()) AppendHeaderLine(dst, kHeaderServer, server_);
  if (!no_default_date_) {
    dst.append(kHeaderDate);
    dst.append(": ");
    AppendServerDate(dst);
    dst.append("\r\n");
  }
  if (std::string_view ct = ContentType();
      !ct.empty() && (content_length_ != 0 || !content_type_.empty())) {
    AppendHeaderLine(dst, kHeaderContentType, ct);
  }
  if (!content_encoding_.empty()) AppendHeaderLine(dst, kHeaderContentEncoding, content_encoding_);
  if (!content_length_bytes_.empty()) {
    AppendHeaderLine(dst, kHeaderContentLength, content_length_bytes_);
  }
  AppendOrdinaryAndTrailer(dst, !no_default_date_);
  for (const ArgsKV& kv : cookie_list()) AppendHeaderLine(dst, kHeaderSetCookie, kv.value);
  AppendCloseAndEnd(dst);
}

}  // namespace qx::http
