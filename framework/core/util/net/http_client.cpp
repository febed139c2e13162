#include "framework/core/util/net/http_client.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "framework/core/errors/errors.h"
#include "framework/core/util/net/ascii.h"
#include "framework/core/util/net/proxy_env.h"
#include "framework/core/util/strings.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking.h"

namespace qx::util {

const qx::Error kErrDeadlineExceeded = qx::NewError("context deadline exceeded");
const qx::Error kErrCanceled = qx::NewError("context canceled");
const qx::Error kErrRedirect = qx::NewError("redirect");

namespace {

using namespace std::chrono_literals;

constexpr auto kCallLimit = 60s;
constexpr long kConnectTimeoutMs = 60'000;
constexpr long kKeepAliveSeconds = 60;
constexpr long kIdleSeconds = 60;
constexpr long kContinueTimeoutMs = 60'000;
constexpr int kMaxRedirects = 10;
constexpr std::string_view kSocksDefaultPort = "1080";

static_assert(CURL_LOCK_DATA_LAST <= 8, "HTTPClient::locks_ holds one lock per shared kind");

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

bool IsValidHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// The request's headers in order, a later one replacing an earlier one of the same name.
class HeaderList {
 public:
  void Set(std::string_view name, std::string_view value) {
    for (auto& [n, v] : entries_) {
      if (detail::EqualFoldASCII(n, name)) {
        v.assign(value);
        return;
      }
    }
    entries_.emplace_back(std::string(name), std::string(value));
  }
  void Remove(std::string_view name) {
    std::erase_if(entries_,
                  [name](const auto& e) { return detail::EqualFoldASCII(e.first, name); });
  }
  bool Has(std::string_view name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [name](const auto& e) { return detail::EqualFoldASCII(e.first, name); });
  }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A cookie name with line breaks replaced, as the header must stay one line.
std::string CookieName(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\r', '-');
  std::replace(out.begin(), out.end(), '\n', '-');
  return out;
}

// A cookie value with the bytes a cookie cannot carry dropped; quoted when it holds a blank
// or a comma.
std::string CookieValue(std::string_view value) {
  std::string out;
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == ';' || c == '\\') continue;
    out.push_back(ch);
  }
  if (out.find_first_of(" ,") != std::string::npos) out = '"' + out + '"';
  return out;
}

// The "Cookie" header value for the cookie text, or "" when it gives no cookie.
std::string CookieHeader(std::string_view cookies) {
  // Only names are logged: values are often session secrets.
  std::string names;
  std::string header;
  size_t start = 0;
  while (start <= cookies.size()) {
    size_t semi = cookies.find(';', start);
    if (semi == std::string_view::npos) semi = cookies.size();
    std::string_view piece = cookies.substr(start, semi - start);
    start = semi + 1;
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos || piece.find('=', eq + 1) != std::string_view::npos) {
      log::Infof("error,index out of range:%s", piece.substr(0, eq));
      continue;
    }
    if (!names.empty()) names += ";";
    names += CookieName(piece.substr(0, eq));
    if (!header.empty()) header += "; ";
    header += CookieName(piece.substr(0, eq));
    header += '=';
    header += CookieValue(piece.substr(eq + 1));
  }
  log::Debugf("dealing with cookie:%s", names);
  return header;
}

struct UrlParts {
  std::string scheme;
  std::string host;  // IPv6 in brackets
  std::string port;  // empty: the scheme's default
  std::string user;
  std::string password;
};

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, flags) != CURLUE_OK || v == nullptr) return {};
  std::string out(v);
  curl_free(v);
  return out;
}

qx::Result<UrlParts> ParseUrl(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  const std::string text(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return qx::NewError(format::Sprintf("parse %q: %s", text, curl_url_strerror(rc)));
  }
  UrlParts p;
  p.scheme = detail::LowerASCII(UrlPart(u.get(), CURLUPART_SCHEME));
  p.host = UrlPart(u.get(), CURLUPART_HOST);
  p.port = UrlPart(u.get(), CURLUPART_PORT);
  p.user = UrlPart(u.get(), CURLUPART_USER, CURLU_URLDECODE);
  p.password = UrlPart(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  return p;
}

std::string UnbracketedHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// The proxy settings of one call.
struct ProxyChoice {
  std::string url;  // "" for none
  long type = CURLPROXY_HTTP;
  std::string user;
  std::string password;
  bool has_credentials = false;
};

qx::Result<ProxyChoice> RequestProxy(std::string_view proxy) {
  qx::Result<UrlParts> parts = ParseUrl(proxy);
  if (!parts) return format::Errorf("Failed to parse proxy URL: %w", parts.error());
  if (parts->scheme != "socks5" && parts->scheme != "socks5h") {
    qx::Error unknown = qx::NewError("proxy: unknown scheme: " + parts->scheme);
    return format::Errorf("Failed to obtain proxy dialer: %w", unknown);
  }
  ProxyChoice c;
  // The proxy resolves names, as the framework's own SOCKS5 dialer has it.
  c.type = CURLPROXY_SOCKS5_HOSTNAME;
  c.url = "socks5h://" + parts->host + ":" +
          (parts->port.empty() ? std::string(kSocksDefaultPort) : parts->port);
  c.has_credentials = !parts->user.empty() || !parts->password.empty();
  c.user = parts->user;
  c.password = parts->password;
  return c;
}

qx::Result<ProxyChoice> EnvironmentProxy(const UrlParts& target) {
  qx::Result<std::string> proxy =
      ProxyFromEnvironment(target.scheme, UnbracketedHost(target.host), target.port);
  if (!proxy) return proxy.error();
  ProxyChoice c;
  if (proxy->empty()) return c;
  qx::Result<UrlParts> parts = ParseUrl(*proxy);
  if (!parts) return parts.error();
  c.url = *proxy;
  if (parts->scheme == "https") c.type = CURLPROXY_HTTPS;
  if (parts->scheme == "socks5") c.type = CURLPROXY_SOCKS5;
  if (parts->scheme == "socks5h") c.type = CURLPROXY_SOCKS5_HOSTNAME;
  return c;
}

// What libcurl hands over while the answer comes in.
struct Transfer {
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
  const RequestContext* context = nullptr;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (an interim one or the next hop of a redirect) starts over.
    t->headers.clear();
    t->body.clear();
    return size * n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * n;
  const std::string_view value = TrimSpaces(line.substr(colon + 1));
  t->headers[detail::LowerASCII(line.substr(0, colon))].emplace_back(value);
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * n);
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const RequestContext* ctx = static_cast<Transfer*>(user)->context;
  return ctx != nullptr && ctx->cancel && ctx->cancel->IsSet() ? 1 : 0;
}

// Decodes a gzip body (one member or several in a row).
qx::Result<std::string> Gunzip(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return qx::NewError("gzip: cannot start the decoder");
  std::unique_ptr<z_stream, decltype(&inflateEnd)> owner(&z, inflateEnd);
  if (in.empty()) return qx::NewError("gzip: unexpected EOF");
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) return out;
      inflateReset(&z);
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0) return qx::NewError("gzip: unexpected EOF");
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return qx::NewError(std::string("gzip: invalid data: ") + (z.msg ? z.msg : "error"));
    }
  }
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The error for a failed transfer: libcurl's reason, with kErrCanceled or
// kErrDeadlineExceeded as cause when those ended it.
qx::Error TransferError(std::string_view what, CURLcode rc, const char* error_text) {
  const std::string reason = error_text[0] ? error_text : curl_easy_strerror(rc);
  const qx::Error cause = rc == CURLE_ABORTED_BY_CALLBACK  ? kErrCanceled
                          : rc == CURLE_OPERATION_TIMEDOUT ? kErrDeadlineExceeded
                                                           : qx::Error();
  if (cause) return format::Errorf("%s: %s: %w", what, reason, cause);
  return format::Errorf("%s: %s", what, reason);
}

// Returns the transfer handle to its client whatever happens.
class HandleLease {
 public:
  explicit HandleLease(HTTPClient& client) : client_(client), h_(client.Acquire()) {}
  ~HandleLease() { client_.Release(h_); }
  CURL* get() const { return h_; }

 private:
  HTTPClient& client_;
  CURL* h_;
};

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The header lines of one request of the chain. Credentials (the Authorization and Cookie
// headers) go only to the host the call named.
std::unique_ptr<curl_slist, SlistFree> HeaderLines(const HeaderList& headers, bool with_body,
                                                   bool credentials) {
  std::unique_ptr<curl_slist, SlistFree> list;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) throw std::bad_alloc();
    (void)list.release();
    list.reset(next);
  };
  for (const auto& [name, value] : headers.entries()) {
    if (!credentials &&
        (detail::EqualFoldASCII(name, "Authorization") || detail::EqualFoldASCII(name, "Cookie"))) {
      continue;
    }
    if (!with_body && detail::EqualFoldASCII(name, "Content-Type")) continue;
    append(name + (value.empty() ? ";" : ": " + value));  // "Name;" sends an empty header
  }
  // The transfer library adds these on its own unless told otherwise ("Name:" removes one);
  // this client sends only what the contract lists.
  if (!headers.Has("Accept")) append("Accept:");
  if (!headers.Has("Expect")) append("Expect:");
  if (with_body && !headers.Has("Content-Type")) append("Content-Type:");
  return list;
}

// The method and body of one request of the chain; body null: none.
void SetMethod(CURL* h, const std::string& method, const std::string* body) {
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);  // clears what an earlier request set
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  if (body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != (body != nullptr ? "POST" : "GET")) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

qx::Error Send(HTTPClient& client, const Request& req, HTTPResult* out) {
  // The request itself.
  const std::string method = req.Method.empty() ? "GET" : req.Method;
  if (!IsToken(method)) return qx::NewError(format::Sprintf("net/http: invalid method %q", method));
  qx::Result<UrlParts> target = ParseUrl(req.Url);
  if (!target) return target.error();
  if (target->scheme != "http" && target->scheme != "https") {
    return qx::NewError(format::Sprintf("unsupported protocol scheme %q", target->scheme));
  }

  HeaderList headers;
  headers.Set("User-Agent", req.UserAgent.empty() ? kDefaultUserAgent : req.UserAgent);
  if (req.Compress) headers.Set("Accept-Encoding", "gzip,deflate");
  if (!req.ContentType.empty()) headers.Set("Content-Type", req.ContentType);
  headers.Set("Referer", req.Url);
  for (const auto& [name, value] : req.Headers) headers.Set(name, value);
  for (const auto& [name, value] : headers.entries()) {
    if (!IsToken(name)) {
      return qx::NewError(format::Sprintf("net/http: invalid header field name %q", name));
    }
    if (!IsValidHeaderValue(value)) {
      return qx::NewError(format::Sprintf("net/http: invalid header field value for %q", name));
    }
  }
  if (!req.Cookies.empty()) {
    std::string cookie = CookieHeader(req.Cookies);
    if (!cookie.empty()) headers.Set("Cookie", cookie);
  }
  const bool basic_auth = !req.BasicAuthUser.empty() && !req.BasicAuthPassword.empty();
  if (basic_auth) headers.Remove("Authorization");

  qx::Result<ProxyChoice> proxy =
      req.Proxy.empty() ? EnvironmentProxy(*target) : RequestProxy(req.Proxy);
  if (!proxy) return proxy.error();

  // Time.
  runtime::Time deadline = runtime::Now() + kCallLimit;
  if (req.Context && req.Context->deadline != runtime::kNoDeadline) {
    deadline = req.Context->deadline;
  }

  HandleLease lease(client);
  CURL* h = lease.get();
  Transfer t;
  t.context = req.Context ? &*req.Context : nullptr;
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleSeconds);
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, kContinueTimeoutMs);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // Always explicit, so that libcurl never applies the environment by rules of its own.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy->url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (!proxy->url.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, proxy->type);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (proxy->has_credentials) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
  }

  // Redirects are followed here rather than by libcurl, so that the answer that ends the
  // chain is known with its own URL whatever stopped it.
  std::string url = req.Url;
  std::string hop_method = method;
  bool with_body = !req.Body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  bool credentials = true;  // dropped once the chain reaches another host
  const std::string first_host = target->host + ":" + target->port;
  std::unique_ptr<curl_slist, SlistFree> list;
  std::string what;
  CURLcode rc = CURLE_OK;
  long status = 0;
  for (int redirects = 0;; ++redirects) {
    what = format::Sprintf("%s %q", hop_method, url);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - runtime::Now()).count();
    if (left <= 0) return format::Errorf("%s: %w", what, kErrDeadlineExceeded);
    if (t.context != nullptr && t.context->cancel && t.context->cancel->IsSet()) {
      return format::Errorf("%s: %w", what, kErrCanceled);
    }
    list = HeaderLines(headers, with_body, credentials);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
    SetMethod(h, hop_method, with_body ? &req.Body : nullptr);
    if (basic_auth && credentials) {
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(h, CURLOPT_USERNAME, req.BasicAuthUser.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, req.BasicAuthPassword.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
      curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
    }
    t.headers.clear();
    t.body.clear();
    error_text[0] = '\0';
    rc = runtime::Blocking([h] { return curl_easy_perform(h); });
    status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0 && rc != CURLE_OK) return TransferError(what, rc, error_text);
    if (rc != CURLE_OK || !IsRedirect(status)) break;
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr) break;  // no location
    qx::Result<UrlParts> next_parts = ParseUrl(next);
    if (!next_parts || (next_parts->scheme != "http" && next_parts->scheme != "https")) break;
    if (redirects == kMaxRedirects) {
      out->StatusCode = static_cast<int>(status);
      return format::Errorf("%s: stopped after %d redirects", what, kMaxRedirects);
    }
    if (((status == 301 || status == 302) && hop_method == "POST") ||
        (status == 303 && hop_method != "HEAD")) {
      hop_method = "GET";
      with_body = false;
    }
    if (next_parts->host + ":" + next_parts->port != first_host) credentials = false;
    url = next;
  }
  out->StatusCode = static_cast<int>(status);

  if (status == 301 || status == 302) {
    // Reached when the redirect was not followed (no location, or one of another scheme).
    auto loc = t.headers.find("location");
    const std::string location =
        loc != t.headers.end() && !loc->second.empty() ? loc->second.front() : std::string();
    log::Debugf("got redirect: %s => %s", url, location);
    if (!location.empty() && location != url) {
      return errors::NewWithPayload(kErrRedirect, kRedirectErrorCode, location,
                                    "got redirect: " + url + " => " + location);
    }
  }

  out->Url = url;
  if (qx::Result<UrlParts> parts = ParseUrl(url)) {
    out->Host = parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
  }
  out->Headers = std::move(t.headers);
  // The answer began but its body did not arrive whole.
  if (rc != CURLE_OK) return TransferError(what, rc, error_text);

  auto encoding = out->Headers.find("content-encoding");
  if (encoding != out->Headers.end() && encoding->second.size() == 1 &&
      encoding->second.front() == "gzip") {
    qx::Result<std::string> plain = Gunzip(t.body);
    if (!plain) return format::Errorf("%s: %w", what, plain.error());
    t.body = std::move(*plain);
  }
  out->Body = std::move(t.body);
  out->Size = out->Body.size();
  return qx::Error();
}

}  // namespace

void Request::SetBasicAuth(std::string user, std::string password) {
  BasicAuthUser = std::move(user);
  BasicAuthPassword = std::move(password);
}

Request& Request::AddHeader(std::string name, std::string value) {
  Headers[std::move(name)] = std::move(value);
  return *this;
}

HTTPClient::HTTPClient() {
  GlobalInit();
  share_ = curl_share_init();
  if (share_ == nullptr) throw std::bad_alloc();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HTTPClient::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HTTPClient::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HTTPClient::~HTTPClient() {
  for (void* h : idle_) curl_easy_cleanup(h);
  curl_share_cleanup(share_);
}

HTTPClient& HTTPClient::Default() {
  static HTTPClient* client = new HTTPClient();  // lives for the process, like its users
  return *client;
}

void* HTTPClient::Acquire() {
  CURL* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(idle_mu_);
    if (!idle_.empty()) {
      h = idle_.back();
      idle_.pop_back();
    }
  }
  if (h == nullptr) h = curl_easy_init();
  if (h == nullptr) throw std::bad_alloc();
  curl_easy_setopt(h, CURLOPT_SHARE, share_);
  return h;
}

void HTTPClient::Release(void* handle) {
  // Drops the last call's settings (and its pointers into that call's stack) but keeps the
  // handle's connections, DNS answers and TLS sessions.
  curl_easy_reset(handle);
  std::lock_guard<std::mutex> lock(idle_mu_);
  idle_.push_back(handle);
}

void HTTPClient::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<HTTPClient*>(self)->locks_[data].lock();
}

void HTTPClient::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<HTTPClient*>(self)->locks_[data].unlock();
}

qx::Error ExecuteRequest(const Request& request, HTTPResult* result) {
  return ExecuteRequestWithCatchFlag(nullptr, request, result, true);
}

qx::Error ExecuteRequestWithCatchFlag(HTTPClient* client, const Request& request,
                                      HTTPResult* result, bool rethrow_panics) {
  *result = HTTPResult();
  HTTPClient& c = client != nullptr ? *client : HTTPClient::Default();
  auto send = [&] {
    qx::Error err = Send(c, request, result);
    // Failures before any answer; an answer's own trouble is the caller's to report.
    if (err && result->StatusCode == 0) log::Errorf("error in request: %s\n", err);
    return err;
  };
  if (rethrow_panics) return send();
  try {
    return send();
  } catch (const qx::Panic& p) {
    log::Errorf("error in request: %s\n", p.message());
    *result = HTTPResult();
    return errors::Errorf("error in request: %s\n", p.message());
  }
}

}  // namespace qx::util
