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
// Sending:
// - "User-Agent" is UserAgent, or kDefaultUserAgent when empty; "Accept-Encoding:
//   gzip,deflate" when Compress is set; "Content-Type" when ContentType is set; "Referer" is
//   Url; then every entry of Headers. Each replaces an earlier header of the same name
//   (names compare without regard to case). No other header is added beyond "Host", the body's
//   length, the cookies and the authorisation below.
// - Cookies "a=1; b=2" go out as those pairs, nothing trimmed; a piece without exactly one
//   "=" is skipped and logged at info level by its name only (cookie values are never logged).
// - Basic authentication when both BasicAuthUser and BasicAuthPassword are set.
// - Only http and https URLs are fetched. Redirects (301, 302, 303, 307, 308) to http or
//   https are followed, at most 10: a POST becomes a GET without body after 301 and 302, any
//   method but HEAD after 303; the Authorization and Cookie headers and basic
//   authentication go only to the host and port the call named.
// - Proxy: a per-call SOCKS5 proxy ("socks5" and "socks5h"; names are resolved by the proxy;
//   the port defaults to 1080; a user and password in the URL are sent to it). It applies to
//   that call only. Without one, the standard proxy environment variables choose
//   (ProxyFromEnvironment).
// - Time: Context's deadline when it has one, else 60 s from the call; Context's cancel event
//   ends the transfer when set. Connect and TLS handshake are bounded by 60 s, TCP keep-alive
//   probes every 60 s, TLS peers are verified against the system trust store.
//
// The answer (HTTPResult):
// - Headers maps each lower-cased name to its values in order; Host and Url are those of the
//   request that produced the answer (after redirects).
// - A body whose "Content-Encoding" is exactly "gzip" is decoded; no other is.
// - Every status is an answer, not an error, except a final 301 or 302 (one that was not
//   followed, as for a location of another scheme) whose "Location" differs from the request
//   URL: then only StatusCode is set and the error is a framework error of the code 102
//   whose payload is the location, whose own message (Msg) is "got redirect: <url> =>
//   <location>" and whose cause is kErrRedirect.
//
// Errors: a request that cannot be made (bad method, URL or header), a proxy URL that cannot
// be used ("Failed to parse proxy URL: %v", "Failed to obtain proxy dialer: %v"), a failed
// transfer, a body cut short or that cannot be decoded, and more than 10 redirects, all as
// `<Method> "<url>": <reason>` (with kErrDeadlineExceeded or kErrCanceled as cause when
// those ended it). On an error `result` holds what was known: nothing before the answer's
// status; the status, Host, Url and Headers but no body after it.
//
// Concurrency: any number of tasks may call at once. Process-wide state of this file: the
// shared default client (HTTPClient::Default), made on first use and kept for the process's
// life, and libcurl's own global initialisation.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/runtime/event.h"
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

// Kept-alive connections, DNS answers and TLS sessions shared by the calls made with it
// (idle connections close after 60 s). Safe for concurrent use.
class HTTPClient {
 public:
  HTTPClient();
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // The shared default client.
  static HTTPClient& Default();

  // A transfer handle for one call, with this client's connections; given back after it.
  void* Acquire();
  void Release(void* handle);

 private:
  static void Lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
  static void Unlock(CURL* handle, curl_lock_data data, void* self);

  CURLSH* share_;
  std::mutex locks_[8];
  // Idle transfer handles, each keeping the connections it opened (libcurl cannot share one
  // connection cache between threads).
  std::mutex idle_mu_;
  std::vector<void*> idle_;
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
