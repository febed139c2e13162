// The simple HTTP client: one request, its whole answer in memory.
//
//   util::Request req;
//   req.Method = "GET";
//   req.Url = "http://127.0.0.1:2900/_info";
//   req.AddHeader("X-Trace", "1");
//   util::HTTPResult res;
//   if (qx::Error err = util::ExecuteRequest(req, &res)) ...;
//   // res.StatusCode, res.Headers["content-type"], res.Body
//
// For the framework's own small calls (the configuration manager, another node's version);
// the load generator's traffic uses the HTTP library instead. Runs on libcurl: inside the
// task runtime the transfer runs on the blocking pool while the calling task parks.
//
// A client of its own takes HTTPClientOptions (the outbound client factory builds them from
// an `http_client` entry); the shared default client uses the defaults stated there.
//
// Sending:
// - "User-Agent" is UserAgent, or kDefaultUserAgent when empty; "Accept-Encoding:
//   gzip,deflate" when Compress is set; "Content-Type" when ContentType is set; "Referer" is
//   Url; then every entry of Headers. Each replaces an earlier header of the same name
//   (names compare without regard to case). No other header is added beyond "Host", the body's
//   length, the cookies and the authorisation below.
// - Cookies "a=1; b=2" go out as those pairs, nothing trimmed; a piece without exactly one
//   "=" is skipped and logged at info level by its name only (cookie values are never logged).
// - Basic authentication when both BasicAuthUser and BasicAuthPassword are set.
// - Only http and https URLs are fetched. Unless FollowRedirects is off, redirects (301, 302,
//   303, 307, 308) to http or https are followed, at most 10: a POST becomes a GET without body
//   after 301 and 302, any method but HEAD after 303; the Authorization and Cookie headers and
//   basic authentication go only to the host and port the call named.
// - Proxy: a per-call SOCKS5 proxy ("socks5" and "socks5h"; names are resolved by the proxy;
//   the port defaults to 1080; a user and password in the URL are sent to it). It applies to
//   that call only. Without one, the client's ProxyFunc chooses for each target (every hop of
//   a redirect chain asks again); without that, the standard proxy environment variables
//   (ProxyFromEnvironment).
// - Time: Context's deadline when it has one, else `timeout` from the call; Context's cancel
//   event ends the transfer when set. Connect, proxy handshake and TLS handshake are bounded
//   by `connect_timeout`, TCP keep-alive probes every 60 s.
// - TLS: as the client's `tls` settings say (below).
//
// The answer (HTTPResult):
// - Headers maps each lower-cased name to its values in order; Host and Url are those of the
//   request that produced the answer (after redirects).
// - A body whose "Content-Encoding" is exactly "gzip" is decoded; no other is.
// - Every status is an answer, not an error, except a final 301 or 302 (one that was not
//   followed, as for a location of another scheme) whose "Location" differs from the request
//   URL: then only StatusCode is set and the error is a framework error of the code 102
//   whose payload is the location, whose own message (Msg) is "got redirect: <url> =>
//   <location>" and whose cause is kErrRedirect. With FollowRedirects off, every redirect
//   status (301, 302, 303, 307, 308) with such a "Location" is that error.
//
// Errors: a request that cannot be made (bad method, URL or header), a proxy URL that cannot
// be used ("Failed to parse proxy URL: %v", "Failed to obtain proxy dialer: %v") and the
// error of the client's ProxyFunc, each as it stands; a CONNECT tunnel refused ("http proxy
// <proxy> CONNECT <host:port> failed: <status> <reason>"), a chain the `verify_peer` check
// refused (its error), a wait for a connection past the deadline, a failed transfer, a body
// cut short or that cannot be decoded, and more than 10 redirects, all as `<Method> "<url>":
// <reason>` (with kErrDeadlineExceeded or kErrCanceled as cause when those ended it). On an error
// `result` holds what was known: nothing before the answer's status; the status, Host, Url and
// Headers but no body after it.
//
// Concurrency: any number of tasks may call at once. Process-wide state of this file: the
// shared default client (HTTPClient::Default), made on first use and kept for the process's
// life, and libcurl's own global initialisation.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/net/tls.h"
#include "platform/runtime/event.h"
#include "platform/runtime/semaphore.h"
#include "platform/runtime/time.h"

namespace qx::util {

extern const qx::Error kErrDeadlineExceeded;  // "context deadline exceeded"
extern const qx::Error kErrCanceled;          // "context canceled"
// The cause of the redirect error (code kRedirectErrorCode).
extern const qx::Error kErrRedirect;  // "redirect"
inline constexpr int64_t kRedirectErrorCode = 102;

inline constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (compatible; ZELVOR/1.0; +https://quorlix.dev/bot)";

// Deadline and cancellation of one call.
struct RequestContext {
  // runtime::kNoDeadline: none.
  runtime::Time deadline = runtime::kNoDeadline;
  // When set, the call ends with kErrCanceled.
  std::shared_ptr<runtime::Event> cancel;
};

struct Request {
  std::string UserAgent;
  std::string Method;
  // Joined by callers to a base address to make Url; the client does not read it.
  std::string Path;
  std::string Url;
  std::string Cookies;
  std::string Proxy;
  std::string Body;
  std::map<std::string, std::string> Headers;
  std::string ContentType;
  bool Compress = false;
  std::string BasicAuthUser;
  std::string BasicAuthPassword;
  std::optional<RequestContext> Context;
  // Off: no redirect is followed and a redirect answer is an error (see above).
  bool FollowRedirects = true;

  void SetBasicAuth(std::string user, std::string password);
  // Sets one extra header (a later value replaces an earlier one).
  Request& AddHeader(std::string name, std::string value);
};

// The answer to a Request. (Not named plain "Result": in qx::util that would hide qx::Result<T>
// from every header of the namespace included after this one.)
struct HTTPResult {
  std::string Host;
  std::string Url;
  std::map<std::string, std::vector<std::string>> Headers;
  std::string Body;
  int StatusCode = 0;
  uint64_t Size = 0;
};

// How one hop of a call reaches its target.
struct ProxyChoice {
  enum class Kind {
    kDirect,
    // An HTTP proxy as the environment names it: http targets are forwarded to it, https
    // targets tunnelled through it with CONNECT.
    kHTTP,
    // An HTTP proxy that every target is tunnelled through with CONNECT.
    kHTTPTunnel,
    // kHTTP over TLS to the proxy.
    kHTTPS,
    // SOCKS5, the client resolving the target's name / the proxy resolving it.
    kSocks5,
    kSocks5Hostname,
  };
  Kind kind = Kind::kDirect;
  // The proxy's host and port ("[v6]:port" for IPv6).
  std::string address;
  // Sent to the proxy (Basic for HTTP proxies) when has_credentials is set.
  std::string user;
  std::string password;
  bool has_credentials = false;
};

// The target of one hop, as a ProxyFunc sees it.
struct ProxyTarget {
  std::string_view scheme;  // "http" or "https"
  std::string_view host;    // without brackets
  std::string_view port;    // never empty: the scheme's default when the URL has none
};

// Chooses the way to one target; an error fails the call with it. Called from any thread.
using ProxyFunc = std::function<qx::Result<ProxyChoice>(const ProxyTarget& target)>;

// The settings of one client.
struct HTTPClientOptions {
  // Limit of a whole call when its context has no deadline.
  runtime::Duration timeout = std::chrono::seconds(60);
  // Limit of one connect, including the proxy's handshake and the TLS handshake.
  runtime::Duration connect_timeout = std::chrono::seconds(60);
  // Connections per target host and port (kept-alive ones included); a call waits, until
  // its deadline, for one to be free. 0: no limit.
  int max_conns_per_host = 0;
  // Receive and send buffer of a transfer; 0: the transfer library's defaults.
  int read_buffer_size = 0;
  int write_buffer_size = 0;
  // Trust anchors (`ca_pem`, empty: the system trust store, only), the client certificate
  // (`cert_pem`/`key_pem`), `verify` (off accepts any chain and name), `server_name` (when
  // set, sent as SNI and verified instead of the host dialed; an IP address is verified as
  // such) and `verify_peer` (an additional check of the peer's chain, DER leaf first, run
  // whether or not `verify` is on; its error is the call's reason). `session_cache` and
  // `alpn` are not used: sessions are resumed by the client's own cache, and the client
  // speaks HTTP/1.1 only.
  net::TLSConfig tls;
  // Null: the standard proxy environment variables.
  ProxyFunc proxy;
};

// Kept-alive connections, DNS answers and TLS sessions shared by the calls made with it
// (idle connections close after 60 s). Safe for concurrent use.
class HTTPClient {
 public:
  HTTPClient();
  explicit HTTPClient(HTTPClientOptions options);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // The shared default client.
  static HTTPClient& Default();

  const HTTPClientOptions& options() const { return options_; }

  // A transfer handle for one hop to `host_key` (scheme, host and port), with this client's
  // connections; given back with Release under the same key. With a connection limit, waits
  // until `deadline` for a free one: null when it passed first.
  void* Acquire(const std::string& host_key, runtime::Time deadline);
  void Release(const std::string& host_key, void* handle);

 private:
  // The handles of one target under a connection limit: at most max_conns_per_host exist,
  // each keeping at most one connection.
  struct HostPool {
    explicit HostPool(int limit) : slots(limit) {}
    runtime::Semaphore slots;
    std::vector<void*> idle;
  };

  static void Lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
  static void Unlock(CURL* handle, curl_lock_data data, void* self);
  HostPool& PoolOf(const std::string& host_key);

  const HTTPClientOptions options_;
  CURLSH* share_;
  std::mutex locks_[8];
  // Idle transfer handles, each keeping the connections it opened (libcurl cannot share one
  // connection cache between threads): one list without a connection limit, one per target
  // with it.
  std::mutex idle_mu_;
  std::vector<void*> idle_;
  std::map<std::string, std::unique_ptr<HostPool>, std::less<>> hosts_;
};

// ExecuteRequestWithCatchFlag with the shared default client and the flag set.
qx::Error ExecuteRequest(const Request& request, HTTPResult* result);

// Sends the request with client (nullptr: the shared default client) and fills result
// (emptied first). With rethrow_panics false, a qx::Panic raised on the way is caught,
// logged at error level as "error in request: %s\n" and returned as a framework error of that
// text (the result is then empty); with it true, nothing is caught.
qx::Error ExecuteRequestWithCatchFlag(HTTPClient* client, const Request& request,
                                      HTTPResult* result, bool rethrow_panics);

}  // namespace qx::util
