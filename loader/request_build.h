// Request building: one request item of a prepared request set turned into the worker's
// pooled HTTP Request just before it is sent.
//
//   RequestBuilder builder(options.compress);        // one per worker (or the warmup)
//   if (Error err = builder.Prepare(item, set.runner, worker_ctx, *req)) ... // run failure
//
// What Prepare does:
//   - an item without a request leaves the HTTP Request as it is;
//   - otherwise the Request is reset; basic authentication from the item's `basic_auth`, else
//     the runner's `default_basic_auth` (when the user name is not empty); a URL that names a
//     user before its host ("http://user:password@host/") sends those credentials instead,
//     as written (not decoded), as the HTTP library does for a URI with user information;
//   - simple mode: method and URL set exactly as written, nothing else;
//   - else: the request context is the worker's context with the item's runtime variables
//     written over it (only into the request context: a value stored under a dotted key
//     copies the nested entries it passes through, so the worker's context never changes);
//     the URL rendered (tags looked up in the request context first, then the variables),
//     parsed, its scheme and host taken from the runner's default endpoint when it has no
//     host; method; headers map by map (a later value of a name replaces an earlier one);
//     the body written `body_repeat_times` times (runtime body-line variables stored as
//     top-level keys before each copy), through a gzip writer at level 9 when compressing;
//     "X-PayLoad-Size" the body's length as sent; with compression and a body (the gzip
//     stream of no data counts), "Accept-Encoding: gzip", "content-encoding: gzip",
//     "X-PayLoad-Compressed: true".
//
// In debug mode the final URL and header block are logged, credential header values masked
// (redact.h).
//
// Errors are run failures: a URL that does not parse after rendering (the parser's error)
// and the errors of variable values (variables.h).
//
// An item that renders nothing (no tag in its URL, headers or body) gives the same request
// every time. Built twice in a row into the same request, that request is marked
// (http::Request::Keep): the client sends the header block of its next sending again rather
// than building it, and the next preparations of the item leave the request as it stands,
// while only sendings happened to it (no reset, no setter of the request) and no other
// building came in between.
//
// A builder belongs to one task; its buffers are reused, so building allocates nothing in
// steady state (templates were parsed once by Init; a URL without tags that names its host is
// parsed at its first building only, or not at all when the builder was given the parse made
// for every worker by ParseFixedURLs; a rendered URL is parsed once, into the request's own
// URI, which the client uses as it is). The request set is only read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "domain/config.h"
#include "framework/core/util/mapstr.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/uri.h"
#include "platform/base/error.h"

namespace qx::loader {

class RequestBuilder {
 public:
  // The URL parts of a URL without tags that names its host, for the request template it
  // belongs to (the text kept too, so a template changed in place is parsed again).
  struct CachedURI;
  // The parsed URLs of a request set that all the builders of a run read: filled before they
  // start (ParseFixedURLs) and only read from then on.
  using FixedURLs = std::vector<CachedURI>;
  // The URLs of the set's requests that are without tags and name their host, parsed.
  static FixedURLs ParseFixedURLs(const domain::LoaderConfig& set);

  // `compress`: the option of that name. `fixed`, when given, must outlive the builder: its
  // URLs are used instead of parsing them again.
  explicit RequestBuilder(bool compress, const FixedURLs* fixed = nullptr)
      : compress_(compress), fixed_(fixed) {}

  // prepareRequest (see above).
  Error Prepare(const domain::RequestItem& item, const domain::RunnerConfig& runner,
                const util::MapStr& worker_ctx, http::Request& req);

 private:
  // Whether r gives the same request at every building: nothing rendered, and no Connection
  // header (which the client may drop from a sent request).
  static bool Fixed(const domain::Request& r);
  // Prepare of an item with a request, from the reset on.
  Error Build(const domain::Request& r, const domain::RunnerConfig& runner,
              const util::MapStr& worker_ctx, http::Request& req);
  // What the URL of a request gives: the full request URI (which never holds user
  // information) and the user name and password the URL wrote before its host.
  struct URLParts {
    std::string_view full;
    std::string_view user;
    std::string_view password;
    bool parsed = false;  // the request holds the parse made at building
  };
  // Sets req's URL from r's: the URL rendered (tags by `tag`), parsed as the request's URI
  // and completed by the default endpoint; the request URI the full URI. The parts are valid
  // until the next call.
  template <class TagFn>
  Result<URLParts> SetURL(const domain::Request& r, const domain::RunnerConfig& runner, TagFn& tag,
                          http::Request& req);

  static constexpr size_t kCachedURIs = 64;
  // The cache entry of r's URL as parsed into uri (which names its host).
  static CachedURI Cached(const domain::Request& r, http::URI& uri);
  // r's entry among uris when its URL is as cached, or null.
  static const CachedURI* Find(const std::vector<CachedURI>& uris, const domain::Request& r);

  // What only tags and runtime variables need, made at the first building that renders one
  // and kept: a worker whose requests have none keeps one pointer for it.
  struct Scratch {
    std::string url;     // the rendered URL
    std::string header;  // a rendered header value
    std::string value;   // one variable value
    util::MapStr ctx;    // the request context when runtime variables are written
  };
  Scratch& scratch() {
    if (!scratch_) scratch_ = std::make_unique<Scratch>();
    return *scratch_;
  }

  bool compress_;
  const FixedURLs* fixed_;
  std::unique_ptr<Scratch> scratch_;
  std::vector<CachedURI> uris_;
  // The item of the last building when it was fixed, the request it went into and its URL
  // then; null when the last building was of another item.
  const domain::Request* last_ = nullptr;
  const http::Request* last_req_ = nullptr;
  std::string last_url_;
};

struct RequestBuilder::CachedURI {
  const domain::Request* request;
  std::string url;
  std::string full;  // empty when it is the URL as written
  std::string user, password;
  URLParts Parts() const { return {full.empty() ? url : full, user, password, false}; }
};

}  // namespace qx::loader
