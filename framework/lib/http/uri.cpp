#include "framework/lib/http/uri.h"

#include <algorithm>
#include <cstdint>

#include "framework/lib/bufferpool/object_pool.h"
#include "framework/lib/http/conv.h"
#include "platform/base/hex.h"
#include "platform/format/format.h"

namespace qx::http {

const Error kErrInvalidURI = NewError("invalid uri");
const Error kErrMissingBracketInHost = NewError("missing ']' in host");

EscapeError::EscapeError(std::string_view bytes)
    : ErrorInfo(format::Sprintf("invalid URL escape %q", bytes), nullptr, std::nullopt),
      bytes_(bytes) {}

InvalidHostError::InvalidHostError(std::string_view byte)
    : ErrorInfo(format::Sprintf("invalid character %q in host name", byte), nullptr, std::nullopt),
      byte_(byte) {}

namespace {

// A byte below 0x20 or DEL, which no URI may hold.
bool HasControlByte(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool AllowedInHost(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
      return true;
    default:
      return false;
  }
}

// Empty, or ":" followed only by digits.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks and decodes one stretch of a host (zone = false) or of an IPv6 zone identifier
// (zone = true), appending the decoded bytes to dst.
Error DecodeHostPart(std::string& dst, std::string_view s, bool zone) {
  bool escaped = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      const int64_t v = HexPrefix(s.substr(i + 1), 2);
      if (v < 0) return Error(std::make_shared<EscapeError>(s.substr(i, 3)));
      const bool pct25 = s.substr(i, 3) == "%25";
      bool ok;
      if (zone) {
        ok = pct25 || v == ' ' || (v < 0x80 && AllowedInHost(static_cast<char>(v)));
      } else {
        ok = pct25 || v >= 0x80;
      }
      if (!ok) return Error(std::make_shared<EscapeError>(s.substr(i, 3)));
      escaped = true;
      i += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80 && !AllowedInHost(c)) {
      return Error(std::make_shared<InvalidHostError>(s.substr(i, 1)));
    }
  }
  if (!escaped) {
    dst.append(s);
    return Error();
  }
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      dst.push_back(static_cast<char>(HexPrefix(s.substr(i + 1), 2)));
      i += 2;
    } else {
      dst.push_back(s[i]);
    }
  }
  return Error();
}

// Whether the host holds a byte that AppendHost escapes. (A plain loop: find_first_of looks
// for each of the bytes with a call per host byte.)
bool HostNeedsEscaping(std::string_view host) {
  for (char c : host) {
    if (c == '%' || c == ' ') return true;
  }
  return false;
}

// Appends the host as a URI carries it: the reader decodes "%25" to "%" (in a name and in an
// IPv6 zone) and "%20" to a blank (in a zone), so those two are escaped again; everything
// else stands as stored.
void AppendHost(std::string& dst, std::string_view host) {
  if (!HostNeedsEscaping(host)) {
    dst.append(host);
    return;
  }
  for (char c : host) {
    if (c == '%') {
      dst.append("%25");
    } else if (c == ' ') {
      dst.append("%20");
    } else {
      dst.push_back(c);
    }
  }
}

}  // namespace

void NormalizePath(std::string& dst, std::string_view p) {
  dst.clear();
  if (p.empty() || p[0] != '/') dst.push_back('/');
  DecodeArgAppendNoPlus(dst, p);

  // Runs of "/" collapse to one.
  size_t w = 0;
  for (size_t r = 0; r < dst.size(); ++r) {
    if (dst[r] == '/' && w > 0 && dst[w - 1] == '/') continue;
    dst[w++] = dst[r];
  }
  dst.resize(w);

  // "/./" becomes "/".
  for (size_t pos = dst.find("/./"); pos != std::string::npos; pos = dst.find("/./", pos)) {
    dst.erase(pos, 2);
  }

  // "/../" takes the segment before it along.
  for (size_t n = dst.find("/../"); n != std::string::npos; n = dst.find("/../")) {
    if (n == 0) {
      dst.erase(0, 3);
      continue;
    }
    size_t nn = dst.rfind('/', n - 1);
    dst.erase(nn, n + 3 - nn);
  }

  // A trailing "/.." removes the last segment, keeping the "/" before it.
  if (dst.size() >= 3 && dst.compare(dst.size() - 3, 3, "/..") == 0) {
    size_t n = dst.size() - 3;
    if (n == 0) {
      dst.assign("/");
    } else {
      size_t nn = dst.rfind('/', n - 1);
      dst.resize(nn + 1);
    }
  }
}

void URI::Reset() {
  ++version_;
  path_original_.clear();
  scheme_.clear();
  path_.clear();
  query_string_.clear();
  host_.clear();
  parsed_query_args_ = false;
  disable_path_normalizing_ = false;
  full_uri_.clear();
  request_uri_.clear();
  quoted_path_ready_ = false;
  if (rare_) rare_->Clear();
}

void URI::CopyTo(URI& dst) const {
  if (&dst == this) return;
  dst.Reset();
  dst.path_original_ = path_original_;
  dst.scheme_ = scheme_;
  dst.path_ = path_;
  dst.query_string_ = query_string_;
  dst.host_ = host_;
  dst.parsed_query_args_ = parsed_query_args_;
  dst.disable_path_normalizing_ = disable_path_normalizing_;
  if (rare_) dst.MakeRare() = *rare_;
}

void URI::SetScheme(std::string_view s) {
  ++version_;
  scheme_.assign(s);
  LowercaseBytes(scheme_);
}

void URI::SetHost(std::string_view h) {
  ++version_;
  host_.assign(h);
  LowercaseBytes(host_);
}

void URI::SetPath(std::string_view p) {
  ++version_;
  path_original_.assign(p);
  NormalizePath(path_, path_original_);
  quoted_path_ready_ = false;
}

void URI::SetQueryString(std::string_view q) {
  ++version_;
  query_string_.assign(q);
  parsed_query_args_ = false;
}

Args& URI::QueryArgs() {
  ++version_;
  Args& args = MakeRare().query_args;
  if (!parsed_query_args_) {
    args.Parse(query_string_);
    parsed_query_args_ = true;
  }
  return args;
}

Error URI::ParseHost(std::string_view h) {
  host_.clear();
  Error err;
  if (!h.empty() && h[0] == '[') {
    size_t i = h.rfind(']');
    if (i == std::string_view::npos) {
      err = kErrMissingBracketInHost;
    } else if (!ValidOptionalPort(h.substr(i + 1))) {
      err = format::Errorf("invalid port %q after host", h.substr(i + 1));
    } else if (size_t zone = h.substr(0, i).find("%25"); zone != std::string_view::npos) {
      err = DecodeHostPart(host_, h.substr(0, zone), false);
      if (!err) err = DecodeHostPart(host_, h.substr(zone, i - zone), true);
      if (!err) err = DecodeHostPart(host_, h.substr(i), false);
    } else {
      err = DecodeHostPart(host_, h, false);
    }
  } else {
    if (size_t i = h.rfind(':'); i != std::string_view::npos && !ValidOptionalPort(h.substr(i))) {
      err = format::Errorf("invalid port %q after host", h.substr(i));
    } else {
      err = DecodeHostPart(host_, h, false);
    }
  }
  if (err) {
    host_.assign(h);
    return err;
  }
  LowercaseBytes(host_);
  return Error();
}

bool URI::ParseTail(std::string_view host, std::string_view uri, bool is_tls) {
  if (tail_at_ == std::string::npos || version_ != tail_version_ || is_tls != tail_is_tls_ ||
      host.size() != tail_host_size_ || uri.size() <= tail_at_) {
    return false;
  }
  // The same host and the same bytes through the "?": every decision of the last parse but
  // the query's end and the fragment was made there, and gives the same parts again.
  const size_t fixed = host.size() + tail_at_ + 1;
  if (scratch_.size() < fixed || std::string_view(scratch_).substr(0, host.size()) != host ||
      std::string_view(scratch_).substr(host.size(), tail_at_ + 1) != uri.substr(0, tail_at_ + 1)) {
    return false;
  }
  const std::string_view tail = uri.substr(tail_at_ + 1);
  if (HasControlByte(tail)) return false;
  // The input may be a view into this URI: it is copied before any part changes.
  const auto at = reinterpret_cast<uintptr_t>(uri.data());
  const auto own = reinterpret_cast<uintptr_t>(scratch_.data());
  if (at >= own && at < own + scratch_.capacity()) return false;
  scratch_.resize(fixed);
  scratch_.append(tail);
  const std::string_view t = std::string_view(scratch_).substr(fixed);

  // As Reset leaves the parts the parse sets anew; the others are the last parse's still.
  ++version_;
  parsed_query_args_ = false;
  disable_path_normalizing_ = false;
  full_uri_.clear();
  request_uri_.clear();
  const size_t f = t.find('#');
  query_string_.assign(t.substr(0, f));
  if (f != std::string_view::npos) {
    MakeRare().hash.assign(t.substr(f + 1));
  } else if (rare_) {
    rare_->hash.clear();
  }
  tail_version_ = version_;
  return true;
}

Error URI::Parse(std::string_view host, std::string_view uri, bool is_tls) {
  if (ParseTail(host, uri, is_tls)) return Error();
  tail_at_ = std::string::npos;
  // The inputs may be views into this URI: work on a copy.
  scratch_.assign(host);
  scratch_.append(uri);
  std::string_view h(scratch_.data(), host.size());
  std::string_view u(scratch_.data() + host.size(), uri.size());
  Reset();

  if (HasControlByte(u)) return kErrInvalidURI;

  // Where u's part after the host begins in the uri, and the end of the bytes of the uri that
  // decided where the host ends (npos: bytes anywhere in it may have).
  size_t rest_at = 0;
  size_t decided = std::string_view::npos;
  if (const size_t sep = h.empty() ? 0 : u.find("://");
      h.empty() || sep != std::string_view::npos) {
    std::string_view scheme = "http";
    size_t ss = u.find("//");
    if (ss != std::string_view::npos) decided = std::max(ss + 2, h.empty() ? 0 : sep + 3);
    if (ss != std::string_view::npos && u.substr(0, ss).find('/') == std::string_view::npos) {
      scheme = u.substr(0, ss);
      if (!scheme.empty() && scheme.back() == ':') scheme.remove_suffix(1);
      std::string_view rest = u.substr(ss + 2);
      // The host ends at the path, the query or the fragment.
      size_t n = rest.find_first_of("/?#");
      if (n == std::string_view::npos) {
        h = rest;
        u = "/";
        decided = std::string_view::npos;
      } else {
        h = rest.substr(0, n);
        u = rest.substr(n);
        rest_at = ss + 2 + n;
      }
    }
    SetScheme(scheme);
  }
  if (is_tls) scheme_.assign("https");

  if (size_t at = h.find('@'); at != std::string_view::npos) {
    std::string_view user = h.substr(0, at);
    h = h.substr(at + 1);
    size_t colon = user.find(':');
    Rare& r = MakeRare();
    DecodeArgAppendNoPlus(r.username, user.substr(0, colon));
    if (colon != std::string_view::npos) DecodeArgAppendNoPlus(r.password, user.substr(colon + 1));
  }

  QX_RETURN_IF_ERROR(ParseHost(h));

  size_t q = u.find('?');
  size_t f = u.find('#');
  if (q != std::string_view::npos && f != std::string_view::npos && q > f) {
    q = std::string_view::npos;
  }
  size_t path_end = q != std::string_view::npos ? q : (f != std::string_view::npos ? f : u.size());
  path_original_.assign(u.substr(0, path_end));
  NormalizePath(path_, path_original_);
  if (q != std::string_view::npos) {
    size_t end = f != std::string_view::npos ? f : u.size();
    query_string_.assign(u.substr(q + 1, end - q - 1));
  }
  if (f != std::string_view::npos) MakeRare().hash.assign(u.substr(f + 1));
  // A uri whose host was found by bytes before its query's "?" gives every part but the query
  // and fragment from those bytes alone.
  if (q != std::string_view::npos && decided != std::string_view::npos && decided <= rest_at + q) {
    tail_at_ = rest_at + q;
    tail_host_size_ = host.size();
    tail_is_tls_ = is_tls;
    tail_version_ = version_;
  }
  return Error();
}

void URI::AppendRequestURI(std::string& dst) {
  // Parts kept as received go out with the bytes that would break the request line (a
  // blank ends the target; control bytes may come from a setter) escaped.
  if (disable_path_normalizing_) {
    AppendRequestTargetBytes(dst, path_original_);
  } else {
    dst.append(QuotedPath());
  }
  if (parsed_query_args_ && rare_ && rare_->query_args.Len() > 0) {
    dst.push_back('?');
    rare_->query_args.AppendBytes(dst);
  } else if (!query_string_.empty()) {
    dst.push_back('?');
    AppendRequestTargetBytes(dst, query_string_);
  }
}

std::string_view URI::QuotedPath() {
  if (!quoted_path_ready_) {
    quoted_path_.clear();
    AppendQuotedPath(quoted_path_, Path());
    quoted_path_ready_ = true;
  }
  return quoted_path_;
}

std::string_view URI::RequestURI() {
  request_uri_.clear();
  AppendRequestURI(request_uri_);
  return request_uri_;
}

void URI::AppendBytes(std::string& dst) {
  dst.append(Scheme());
  dst.append("://");
  AppendHost(dst, host_);
  AppendRequestURI(dst);
  if (!Hash().empty()) {
    dst.push_back('#');
    dst.append(Hash());
  }
}

std::string_view URI::FullURI() {
  full_uri_.clear();
  AppendBytes(full_uri_);
  return full_uri_;
}

bool URI::ParsesBackFrom(std::string_view full) const {
  if (host_.empty() || HostNeedsEscaping(host_) || disable_path_normalizing_ ||
      parsed_query_args_) {
    return false;
  }
  // What stands in full after scheme, "://" and host; the parse of full splits it at the
  // first "?" and the first "#" as the parse of this URI did.
  const std::string_view hash = Hash();
  const size_t prefix = Scheme().size() + 3 + host_.size();
  const size_t tail = path_original_.size() +
                      (query_string_.empty() ? 0 : 1 + query_string_.size()) +
                      (hash.empty() ? 0 : 1 + hash.size());
  if (full.size() != prefix + tail) return false;
  std::string_view rest = full.substr(prefix);
  if (!rest.starts_with(path_original_)) return false;
  rest.remove_prefix(path_original_.size());
  if (!query_string_.empty()) {
    if (rest[0] != '?' || rest.substr(1, query_string_.size()) != query_string_) return false;
    rest.remove_prefix(1 + query_string_.size());
  }
  return hash.empty() || (rest[0] == '#' && rest.substr(1) == hash);
}

std::string_view URI::LastPathSegment() const {
  std::string_view p = Path();
  size_t n = p.rfind('/');
  return n == std::string_view::npos ? p : p.substr(n + 1);
}

Error URI::Update(std::string_view ref) {
  ++version_;
  if (ref.empty()) return Error();
  std::string text;
  if (ref.find("//") != std::string_view::npos) {
    std::string old_scheme = scheme_;
    text.assign(ref);
    Error err = Parse("", text);
    if (scheme_.empty()) {
      scheme_ = std::move(old_scheme);
      ++version_;  // a part the parse did not give: no later parse may build on it
    }
    return err;
  }
  if (ref[0] == '?') {
    SetQueryString(ref.substr(1));
    std::string full(FullURI());
    request_uri_ = std::move(full);
    return Error();
  }
  if (ref[0] == '#') {
    SetHash(ref.substr(1));
    std::string full(FullURI());
    request_uri_ = std::move(full);
    return Error();
  }
  text.append(Scheme());
  text.append("://");
  AppendHost(text, host_);
  if (ref[0] != '/') {
    std::string_view path = Path();
    size_t n = path.rfind('/');
    if (n == std::string_view::npos) {
      throw Panic(format::Sprintf("BUG: path must contain at least one slash: %q %q", path, ref));
    }
    AppendQuotedPath(text, path.substr(0, n + 1));
  }
  text.append(ref);
  Error err = Parse("", text);
  if (err) {
    request_uri_.clear();
  } else {
    request_uri_ = std::move(text);
  }
  return err;
}

namespace {

bufferpool::ObjectPool<URI>& URIPool() {
  static auto* pool = new std::shared_ptr<bufferpool::ObjectPool<URI>>(
      bufferpool::NewObjectPool<URI>("uri", [] { return std::make_unique<URI>(); }));
  return **pool;
}

}  // namespace

std::unique_ptr<URI> AcquireURI() { return URIPool().Get(); }

void ReleaseURI(std::unique_ptr<URI> u) {
  if (u == nullptr) return;
  u->Reset();
  URIPool().Put(std::move(u));
}

}  // namespace qx::http
