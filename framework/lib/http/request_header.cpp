#include "framework/lib/http/request_header.h"

#include "framework/lib/http/conv.h"
#include "framework/lib/http/cookie.h"
#include "framework/lib/http/header_names.h"
#include "framework/lib/http/header_util.h"
#include "framework/lib/http/uri.h"

namespace qx::http {

using detail::AppendHeaderLine;
using detail::AssignWithoutNewlines;

bool RequestHeader::HasToken(std::string_view value, std::string_view token) {
  return detail::HasHeaderValue(value, token);
}

bool RequestHeader::SetSpecial(std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  switch (key[0] | 0x20) {
    case 'c':
      if (EqualFoldToken(key, kHeaderCookie)) {
        CollectCookies();
        ParseRequestCookies(MakeRare().cookies, value);
        return true;
      }
      return SetSharedField(key, value);
    case 'h':
      if (EqualFoldToken(key, kHeaderHost)) {
        host_.assign(value);
        return true;
      }
      return false;
    case 'u':
      if (EqualFoldToken(key, kHeaderUserAgent)) {
        user_agent_.assign(value);
        return true;
      }
      return false;
    case 't':
      return SetSharedField(key, value);
    default:
      return false;
  }
}

std::string_view RequestHeader::Peek(std::string_view key) {
  NormalizeInto(buf_kv_.key, key);
  const std::string& k = buf_kv_.key;
  if (k == "Host") return host_;
  if (k == "Content-Type" || k == "content-type") return content_type_;
  if (k == "User-Agent") return user_agent_;
  if (k == "Cookie" && cookies_collected_) {
    buf_kv_.value.clear();
    AppendRequestCookieBytes(buf_kv_.value, cookie_list());
    return buf_kv_.value;
  }
  if (std::string_view v; PeekSharedField(k, &v)) return v;
  return h_.Peek(k).value_or(std::string_view());
}

void RequestHeader::Del(std::string_view key) {
  NormalizeInto(buf_kv_.key, key);
  const std::string& k = buf_kv_.key;
  if (k == "Host") {
    host_.clear();
  } else if (k == "User-Agent") {
    user_agent_.clear();
  } else if (k == "Cookie") {
    if (rare_) rare_->cookies.Reset();
  } else {
    DelSharedField(k);
  }
  h_.DelAll(k);
}

void RequestHeader::SetMethod(std::string_view m) { AssignWithoutNewlines(method_, m); }
void RequestHeader::SetRequestURI(std::string_view uri) {
  AssignWithoutNewlines(request_uri_, uri);
}
void RequestHeader::SetRequestURIOf(URI& uri) {
  // The request-URI form escapes every control byte, so it holds no line break to blank.
  request_uri_.clear();
  uri.AppendRequestURI(request_uri_);
}
void RequestHeader::SetProtocol(std::string_view p) {
  AssignWithoutNewlines(proto_, p);
  no_http11_ = proto_ != kHTTP11;
}
void RequestHeader::SetHost(std::string_view h) { AssignWithoutNewlines(host_, h); }
void RequestHeader::SetUserAgent(std::string_view ua) { AssignWithoutNewlines(user_agent_, ua); }
void RequestHeader::SetContentType(std::string_view ct) {
  AssignWithoutNewlines(content_type_, ct);
}

std::string_view RequestHeader::ContentEncoding() const {
  for (const ArgsKV& kv : h_) {
    if (EqualFoldToken(kv.key, kHeaderContentEncoding)) return kv.value;
  }
  return {};
}

void RequestHeader::SetContentEncoding(std::string_view ce) {
  AssignWithoutNewlines(buf_kv_.value, ce);
  for (size_t i = 0; i < h_.size();) {
    if (EqualFoldToken(h_[i].key, kHeaderContentEncoding)) {
      h_.RemoveAt(i);
    } else {
      ++i;
    }
  }
  // Stored under the name lookups normalise to ("Content-Encoding" while normalising is on),
  // so that Peek, IsGzipped and GetRawBody find it.
  NormalizeInto(buf_kv_.key, kHeaderContentEncoding);
  h_.Append(buf_kv_.key, buf_kv_.value);
}

std::string_view RequestHeader::Referer() { return Peek(kHeaderReferer); }

void RequestHeader::SetContentLength(int64_t n) {
  if (!StoreContentLength(n)) h_.Set(kHeaderTransferEncoding, kValueChunked);
}

void RequestHeader::SetByteRange(int64_t start, int64_t end) {
  std::string& v = buf_kv_.value;
  v.assign("bytes=");
  if (start >= 0) {
    AppendUint(v, start);
  } else {
    end = -start;
  }
  v.push_back('-');
  if (end >= 0) AppendUint(v, end);
  h_.Set(kHeaderRange, v);
}

bool RequestHeader::HasAcceptEncoding(std::string_view coding) {
  std::string_view v = Peek(kHeaderAcceptEncoding);
  size_t n = v.find(coding);
  if (coding.empty() || n == std::string_view::npos) return false;
  std::string_view after = v.substr(n + coding.size());
  if (!after.empty() && after[0] != ',') return false;
  return n == 0 || v[n - 1] == ' ';
}

void RequestHeader::SetMultipartFormBoundary(std::string_view boundary) {
  content_type_.assign(kContentTypeMultipartFormData);
  content_type_.append("; boundary=");
  content_type_.append(boundary);
  for (char& c : content_type_) {
    if (c == '\r' || c == '\n') c = ' ';
  }
}

std::string_view RequestHeader::MultipartFormBoundary() const {
  std::string_view b = content_type_;
  if (b.substr(0, kContentTypeMultipartFormData.size()) != kContentTypeMultipartFormData) return {};
  b.remove_prefix(kContentTypeMultipartFormData.size());
  if (b.empty() || b[0] != ';') return {};
  while (!b.empty()) {
    b.remove_prefix(1);  // the ";"
    while (!b.empty() && b[0] == ' ') b.remove_prefix(1);
    size_t n = b.find(';');
    std::string_view piece = b.substr(0, n);
    if (piece.substr(0, 8) == kValueBoundary) {
      piece.remove_prefix(8);
      if (piece.empty() || piece[0] != '=') return {};
      piece.remove_prefix(1);
      if (piece.size() > 1 && piece.front() == '"' && piece.back() == '"') {
        piece = piece.substr(1, piece.size() - 2);
      }
      return piece;
    }
    b = n == std::string_view::npos ? std::string_view() : b.substr(n);
  }
  return {};
}

void RequestHeader::CollectCookies() {
  if (cookies_collected_) return;
  for (size_t i = 0; i < h_.size();) {
    if (EqualFoldToken(h_[i].key, kHeaderCookie)) {
      ParseRequestCookies(MakeRare().cookies, h_[i].value);
      h_.RemoveAt(i);
    } else {
      ++i;
    }
  }
  cookies_collected_ = true;
}

std::string_view RequestHeader::Cookie(std::string_view name) {
  CollectCookies();
  return cookie_list().Peek(name).value_or(std::string_view());
}

void RequestHeader::SetCookie(std::string_view name, std::string_view value) {
  CollectCookies();
  AssignWithoutNewlines(buf_kv_.key, name);
  AssignWithoutNewlines(buf_kv_.value, value);
  MakeRare().cookies.Set(buf_kv_.key, buf_kv_.value);
}

void RequestHeader::DelCookie(std::string_view name) {
  CollectCookies();
  if (rare_) rare_->cookies.DelAll(name);
}

void RequestHeader::DelAllCookies() {
  CollectCookies();
  if (rare_) rare_->cookies.Reset();
}

void RequestHeader::VisitAllCookie(HeaderVisitor fn) {
  CollectCookies();
  for (const ArgsKV& kv : cookie_list()) fn(kv.key, kv.value);
}

void RequestHeader::VisitAll(HeaderVisitor fn) {
  if (!host_.empty()) fn(kHeaderHost, host_);
  if (!content_length_bytes_.empty()) fn(kHeaderContentLength, content_length_bytes_);
  if (!content_type_.empty()) fn(kHeaderContentType, content_type_);
  if (!user_agent_.empty()) fn(kHeaderUserAgent, user_agent_);
  VisitTrailerLine(fn);
  CollectCookies();
  if (!cookie_list().empty()) {
    buf_kv_.value.clear();
    AppendRequestCookieBytes(buf_kv_.value, cookie_list());
    fn(kHeaderCookie, buf_kv_.value);
  }
  VisitOrdinaryAndClose(fn);
}

void RequestHeader::VisitAllInOrder(HeaderVisitor fn) {
  detail::HeaderScanner s(RawHeaders());
  while (s.Next()) {
    if (s.key().empty()) continue;
    NormalizeInto(buf_kv_.key, s.key());
    s.CopyValue(buf_kv_.value);
    fn(buf_kv_.key, buf_kv_.value);
  }
}

void RequestHeader::Reset() {
  disable_normalizing_ = false;
  no_default_content_type_ = false;
  ResetSkipNormalize();
}

void RequestHeader::ResetSkipNormalize() {
  ResetShared();
  method_.clear();
  request_uri_.clear();
  proto_.clear();
  host_.clear();
  user_agent_.clear();
  cookies_collected_ = false;
  if (rare_) rare_->raw_headers.clear();
}

void RequestHeader::CopyTo(RequestHeader& dst) const {
  if (&dst == this) return;
  dst.Reset();
  CopySharedTo(dst);
  dst.cookies_collected_ = cookies_collected_;
  dst.method_ = method_;
  dst.request_uri_ = request_uri_;
  dst.proto_ = proto_;
  dst.host_ = host_;
  dst.user_agent_ = user_agent_;
  if (rare_) dst.MakeRare().raw_headers = rare_->raw_headers;
}

void RequestHeader::AppendBytes(std::string& dst) {
  dst.append(Method());
  dst.push_back(' ');
  dst.append(RequestURI());
  dst.push_back(' ');
  dst.append(Protocol());
  dst.append("\r\n");
  if (!user_agent_.empty()) AppendHeaderLine(dst, kHeaderUserAgent, user_agent_);
  if (!host_.empty()) AppendHeaderLine(dst, kHeaderHost, host_);
  if (!content_type_.empty()) {
    AppendHeaderLine(dst, kHeaderContentType, content_type_);
  } else if (!no_default_content_type_ && !IsHead()) {
    AppendHeaderLine(dst, kHeaderContentType, kDefaultRequestContentType);
  }
  if (!content_length_bytes_.empty()) {
    AppendHeaderLine(dst, kHeaderContentLength, content_length_bytes_);
  }
  AppendOrdinaryAndTrailer(dst, false);
  if (!cookie_list().empty()) {
    dst.append(kHeaderCookie);
    dst.append(": ");
    AppendRequestCookieBytes(dst, cookie_list());
    dst.append("\r\n");
  }
  AppendCloseAndEnd(dst);
}

}  // namespace qx::http
