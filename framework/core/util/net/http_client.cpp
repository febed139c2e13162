#include "framework/core/util/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "framework/core/errors/errors.h"
#include "framework/core/util/flate/inflate.h"
#include "framework/core/util/net/http_client_proxy.h"
#include "framework/core/util/net/http_client_tls.h"
#include "framework/core/util/net/url.h"
#include "framework/core/util/strings.h"
#include "platform/base/ascii.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/io/io.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking.h"

namespace qx::util {

const qx::Error kErrDeadlineExceeded = qx::NewError("context deadline exceeded");
const qx::Error kErrCanceled = qx::NewError("context canceled");
const qx::Error kErrRedirect = qx::NewError("redirect");

namespace {

constexpr long kKeepAliveSeconds = 60;
constexpr long kIdleSeconds = 60;
constexpr long kContinueTimeoutMs = 60'000;
constexpr int kMaxRedirects = 10;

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
      if (EqualFoldASCII(n, name)) {
        v.assign(value);
        return;
      }
    }
    entries_.emplace_back(std::string(name), std::string(value));
  }
  void Remove(std::string_view name) {
    std::erase_if(entries_, [name](const auto& e) { return EqualFoldASCII(e.first, name); });
  }
  bool Has(std::string_view name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [name](const auto& e) { return EqualFoldASCII(e.first, name); });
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

// What libcurl hands over while the answer comes in.
struct Transfer {
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
  // The status and reason of the last status line (a proxy's CONNECT answer included).
  std::string status_text;
  char error_text[CURL_ERROR_SIZE] = {0};  // libcurl's reason for a failure
  const RequestContext* context = nullptr;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (a proxy's, an interim one or the next hop of a redirect) starts over.
    t->headers.clear();
    t->body.clear();
    const size_t blank = line.find(' ');
    t->status_text = blank == std::string_view::npos ? "" : TrimSpaces(line.substr(blank + 1));
    return size * n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * n;
  const std::string_view value = TrimSpaces(line.substr(colon + 1));
  t->headers[ToLower(line.substr(0, colon))].emplace_back(value);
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
  qx::Result<std::unique_ptr<flate::Reader>> r = flate::Reader::New(flate::Format::kGzip);
  if (!r) return errors::New("gzip: cannot start the decoder");
  io::StringReader src(in);
  (*r)->Reset(&src);
  std::string out;
  char buf[16384];
  for (;;) {
    qx::Result<size_t> n = (*r)->Read(buf);
    if (n) {
      out.append(buf, *n);
      continue;
    }
    if (n.error() == io::kEOF) return out;
    if (n.error() == io::kErrUnexpectedEOF || n.error() == flate::kErrNoInput) {
      return errors::New("gzip: unexpected EOF");
    }
    return errors::New("gzip: invalid data: " + std::string(n.error().Message()));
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
  return errors::Errorf("%s: %s", what, reason);
}

// Returns the transfer handle to its client whatever happens.
class HandleLease {
 public:
  HandleLease(HTTPClient& client, std::string host_key, runtime::Time deadline)
      : client_(client), key_(std::move(host_key)), h_(client.Acquire(key_, deadline)) {}
  ~HandleLease() {
    if (h_ != nullptr) client_.Release(key_, h_);
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  // Null when no handle became free before the deadline.
  CURL* get() const { return h_; }

 private:
  HTTPClient& client_;
  std::string key_;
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
    if (!credentials && (EqualFoldASCII(name, "Authorization") || EqualFoldASCII(name, "Cookie"))) {
      continue;
    }
    if (!with_body && EqualFoldASCII(name, "Content-Type")) continue;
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

// The headers every request of the chain starts from, checked.
qx::Error RequestHeaders(const Request& req, HeaderList* headers) {
  headers->Set("User-Agent", req.UserAgent.empty() ? kDefaultUserAgent : req.UserAgent);
  if (req.Compress) headers->Set("Accept-Encoding", "gzip,deflate");
  if (!req.ContentType.empty()) headers->Set("Content-Type", req.ContentType);
  headers->Set("Referer", req.Url);
  for (const auto& [name, value] : req.Headers) headers->Set(name, value);
  for (const auto& [name, value] : headers->entries()) {
    if (!IsToken(name)) {
      return errors::Errorf("net/http: invalid header field name %q", name);
    }
    if (!IsValidHeaderValue(value)) {
      return errors::Errorf("net/http: invalid header field value for %q", name);
    }
  }
  if (!req.Cookies.empty()) {
    std::string cookie = CookieHeader(req.Cookies);
    if (!cookie.empty()) headers->Set("Cookie", cookie);
  }
  return qx::Error();
}

// What holds for every request of one call's chain.
struct Chain {
  HTTPClient& client;
  const Request& req;
  HeaderList headers;
  bool basic_auth = false;
  // The call's own proxy holds for every hop; otherwise each hop's target chooses.
  std::optional<ProxyChoice> proxy;
  runtime::Time deadline;
};

// One request of the chain.
struct Hop {
  std::string url;
  URLParts parts;
  std::string method;
  bool with_body = false;
  bool credentials = true;  // dropped once the chain reaches another host
};

// How one transfer ended, when it brought an answer (or part of one).
struct Outcome {
  CURLcode rc = CURLE_OK;
  long status = 0;
  std::optional<std::string> location;  // where a redirect points, when it names a place
};

// The settings of the client that every transfer on a handle has.
void SetClientOptions(CURL* h, const HTTPClientOptions& opts, Transfer* t) {
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(
      h, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(opts.connect_timeout).count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleSeconds);
  if (opts.max_conns_per_host > 0) curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  if (opts.read_buffer_size > 0) {
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(opts.read_buffer_size));
  }
  if (opts.write_buffer_size > 0) {
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(opts.write_buffer_size));
  }
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, kContinueTimeoutMs);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->error_text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  detail::ApplyTLS(h, opts.tls);
}

// Sends one request of the chain on a handle leased for its host and takes in the answer
// (into `t`). An error when the call ends here: cancelled, out of time, no proxy, a refused
// proxy tunnel, or no answer at all.
qx::Error TransferOnce(const Chain& chain, const Hop& hop, const std::string& what, Transfer* t,
                       Outcome* out) {
  const HTTPClientOptions& opts = chain.client.options();
  if (t->context != nullptr && t->context->cancel && t->context->cancel->IsSet()) {
    return format::Errorf("%s: %w", what, kErrCanceled);
  }
  if (chain.deadline <= runtime::Now()) {
    return format::Errorf("%s: %w", what, kErrDeadlineExceeded);
  }
  const std::string host_port = detail::HostPort(hop.parts);
  const std::string host_key = hop.parts.scheme + "://" + host_port;
  ProxyChoice proxy;
  if (chain.proxy) {
    proxy = *chain.proxy;
  } else {
    const std::string host = UnbracketedHost(hop.parts.host);
    const ProxyTarget pt{.scheme = hop.parts.scheme,
                         .host = host,
                         .port = std::string_view(host_port).substr(hop.parts.host.size() + 1)};
    qx::Result<ProxyChoice> chosen = opts.proxy ? opts.proxy(pt) : detail::EnvironmentProxy(pt);
    if (!chosen) return chosen.error();
    proxy = std::move(*chosen);
  }

  HandleLease lease(chain.client, host_key, chain.deadline);
  CURL* h = lease.get();
  if (h == nullptr) return format::Errorf("%s: %w", what, kErrDeadlineExceeded);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(chain.deadline - runtime::Now())
          .count();
  if (left <= 0) return format::Errorf("%s: %w", what, kErrDeadlineExceeded);

  SetClientOptions(h, opts, t);
  detail::ApplyProxy(h, proxy);
  std::unique_ptr<curl_slist, SlistFree> list =
      HeaderLines(chain.headers, hop.with_body, hop.credentials);
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  SetMethod(h, hop.method, hop.with_body ? &chain.req.Body : nullptr);
  if (chain.basic_auth && hop.credentials) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, chain.req.BasicAuthUser.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, chain.req.BasicAuthPassword.c_str());
  }
  t->headers.clear();
  t->body.clear();
  t->status_text.clear();
  t->error_text[0] = '\0';
  qx::Error peer_check;
  out->rc = runtime::Blocking([h, &peer_check] { return detail::PerformChecked(h, &peer_check); });
  out->status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out->status);
  long connect_code = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (out->rc != CURLE_OK && connect_code != 0 && (connect_code < 200 || connect_code > 299)) {
    return errors::Errorf("%s: http proxy %v CONNECT %v failed: %v", what, proxy.address, host_port,
                          t->status_text);
  }
  if (out->status == 0 && out->rc != CURLE_OK) {
    if (peer_check) return format::Errorf("%s: %w", what, peer_check);
    return TransferError(what, out->rc, t->error_text);
  }
  char* next = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
  out->location.reset();
  if (next != nullptr) out->location = next;
  return qx::Error();
}

// The answer that ended the chain at `url` into `out`: a redirect not followed as kErrRedirect,
// a body cut short as the transfer's error, a gzip body decoded.
qx::Error Deliver(const Request& req, const std::string& url, const std::string& what,
                  const Outcome& o, Transfer& t, HTTPResult* out) {
  out->StatusCode = static_cast<int>(o.status);
  if (o.status == 301 || o.status == 302 || (!req.FollowRedirects && IsRedirect(o.status))) {
    // Reached when the redirect was not followed (no location, one of another scheme, or the
    // caller asked for none).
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
  if (qx::Result<URLParts> parts = ParseURL(url)) {
    out->Host = parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
  }
  out->Headers = std::move(t.headers);
  // The answer began but its body did not arrive whole.
  if (o.rc != CURLE_OK) return TransferError(what, o.rc, t.error_text);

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

qx::Error Send(HTTPClient& client, const Request& req, HTTPResult* out) {
  const HTTPClientOptions& opts = client.options();
  const std::string method = req.Method.empty() ? "GET" : req.Method;
  if (!IsToken(method)) return errors::Errorf("net/http: invalid method %q", method);
  qx::Result<URLParts> target = ParseURL(req.Url);
  if (!target) return target.error();
  if (target->scheme != "http" && target->scheme != "https") {
    return errors::Errorf("unsupported protocol scheme %q", target->scheme);
  }
  Chain chain{.client = client,
              .req = req,
              .headers = {},
              .basic_auth = !req.BasicAuthUser.empty() && !req.BasicAuthPassword.empty(),
              .proxy = {},
              .deadline = {}};
  QX_RETURN_IF_ERROR(RequestHeaders(req, &chain.headers));
  if (chain.basic_auth) chain.headers.Remove("Authorization");
  if (!req.Proxy.empty()) {
    qx::Result<ProxyChoice> p = detail::RequestProxy(req.Proxy);
    if (!p) return p.error();
    chain.proxy = std::move(*p);
  }
  chain.deadline = runtime::Now() + opts.timeout;
  if (req.Context && req.Context->deadline != runtime::kNoDeadline) {
    chain.deadline = req.Context->deadline;
  }

  Transfer t;
  t.context = req.Context ? &*req.Context : nullptr;
  // Redirects are followed here rather than by libcurl, so that the answer that ends the
  // chain is known with its own URL whatever stopped it.
  Hop hop{
      .url = req.Url,
      .parts = *target,
      .method = method,
      .with_body = !req.Body.empty() || method == "POST" || method == "PUT" || method == "PATCH",
      .credentials = true};
  const std::string first_host = target->host + ":" + target->port;
  std::string what;
  Outcome o;
  for (int redirects = 0;; ++redirects) {
    what = format::Sprintf("%s %q", hop.method, hop.url);
    QX_RETURN_IF_ERROR(TransferOnce(chain, hop, what, &t, &o));
    if (o.rc != CURLE_OK || !IsRedirect(o.status) || !req.FollowRedirects) break;
    if (!o.location) break;  // no location
    qx::Result<URLParts> next = ParseURL(*o.location);
    if (!next || (next->scheme != "http" && next->scheme != "https")) break;
    if (redirects == kMaxRedirects) {
      out->StatusCode = static_cast<int>(o.status);
      return errors::Errorf("%s: stopped after %d redirects", what, kMaxRedirects);
    }
    if (((o.status == 301 || o.status == 302) && hop.method == "POST") ||
        (o.status == 303 && hop.method != "HEAD")) {
      hop.method = "GET";
      hop.with_body = false;
    }
    if (next->host + ":" + next->port != first_host) hop.credentials = false;
    hop.url = *std::move(o.location);
    hop.parts = std::move(*next);
  }
  return Deliver(req, hop.url, what, o, t, out);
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

HTTPClient::HTTPClient() : HTTPClient(HTTPClientOptions()) {}

HTTPClient::HTTPClient(HTTPClientOptions options) : options_(std::move(options)) {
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
  for (auto& [key, pool] : hosts_) {
    for (void* h : pool->idle) curl_easy_cleanup(h);
  }
  curl_share_cleanup(share_);
}

HTTPClient& HTTPClient::Default() {
  static HTTPClient* client = new HTTPClient();  // lives for the process, like its users
  return *client;
}

HTTPClient::HostPool& HTTPClient::PoolOf(const std::string& host_key) {
  std::lock_guard<std::mutex> lock(idle_mu_);
  std::unique_ptr<HostPool>& pool = hosts_[host_key];
  if (!pool) pool = std::make_unique<HostPool>(options_.max_conns_per_host);
  return *pool;
}

void* HTTPClient::Acquire(const std::string& host_key, runtime::Time deadline) {
  const bool limited = options_.max_conns_per_host > 0;
  HostPool* pool = limited ? &PoolOf(host_key) : nullptr;
  if (pool != nullptr && !pool->slots.TryAcquire() && !pool->slots.Acquire(deadline)) {
    return nullptr;
  }
  CURL* h = nullptr;
  {
    std::lock_guard<std::mutex> lock(idle_mu_);
    std::vector<void*>& idle = pool != nullptr ? pool->idle : idle_;
    if (!idle.empty()) {
      h = idle.back();
      idle.pop_back();
    }
  }
  if (h == nullptr) h = curl_easy_init();
  if (h == nullptr) {
    if (pool != nullptr) pool->slots.Release();
    throw std::bad_alloc();
  }
  curl_easy_setopt(h, CURLOPT_SHARE, share_);
  return h;
}

void HTTPClient::Release(const std::string& host_key, void* handle) {
  // Drops the last call's settings (and its pointers into that call's stack) but keeps the
  // handle's connections, DNS answers and TLS sessions.
  curl_easy_reset(handle);
  HostPool* pool = options_.max_conns_per_host > 0 ? &PoolOf(host_key) : nullptr;
  {
    std::lock_guard<std::mutex> lock(idle_mu_);
    (pool != nullptr ? pool->idle : idle_).push_back(handle);
  }
  if (pool != nullptr) pool->slots.Release();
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
    // Failures before any answer; an answer's own trouble is the caller's to report. The log
    // shows no credentials of the URL; the error returned keeps them for the caller.
    if (err && result->StatusCode == 0) {
      log::Errorf("error in request: %s\n", MaskURLUserInfo(err.Message()));
    }
    return err;
  };
  if (rethrow_panics) return send();
  try {
    return send();
  } catch (const qx::Panic& p) {
    log::Errorf("error in request: %s\n", MaskURLUserInfo(p.message()));
    *result = HTTPResult();
    return errors::Errorf("error in request: %s\n", p.message());
  }
}

}  // namespace qx::util
