#include "loader/request_build.h"

#include <charconv>

#include "domain/variables.h"
#include "framework/core/errors/errors.h"
#include "framework/lib/http/compress.h"
#include "loader/redact.h"
#include "platform/base/ascii.h"
#include "platform/log/log.h"

namespace qx::loader {
namespace {

// Best compression, as the servers under load are told with "X-PayLoad-Compressed".
constexpr int kGzipLevel = 9;

// Stores a runtime variable under a dotted path of the request context. The request context
// shares its nested maps and lists with the worker's context, so the top-level entry the
// path passes through is copied first: what is written never reaches the worker's context.
Error PutDotted(util::MapStr& ctx, std::string_view path, value::Value v) {
  if (!ctx.map().Contains(path)) {
    if (size_t dot = path.find('.'); dot != std::string_view::npos) {
      if (value::Value* top = ctx.map().Find(path.substr(0, dot))) {
        if (top->is_map()) {
          *top = value::Value(top->AsMap().Clone());
        } else if (top->is_list()) {
          *top = value::Value(top->AsList().Clone());
        }
      }
    }
  }
  Result<value::Value> old = ctx.Put(path, std::move(v));
  return old ? Error() : old.error();
}

// A header name the builder sets on every request, as written and as normalised once.
struct KnownName {
  std::string_view written;
  std::string normalized = http::RequestHeader::NormalizedKey(written);
};
const KnownName kPayloadSize{"X-PayLoad-Size"};
const KnownName kAcceptEncoding{"Accept-Encoding"};
const KnownName kContentEncoding{"content-encoding"};
const KnownName kPayloadCompressed{"X-PayLoad-Compressed"};

// Sets a known name as Set would, without normalising it again.
void SetKnown(http::Request& req, const KnownName& name, std::string_view value) {
  req.Header.SetCanonical(req.Header.IsNormalizingDisabled() ? name.written : name.normalized,
                          value);
}

}  // namespace

RequestBuilder::CachedURI RequestBuilder::Cached(const domain::Request& r, http::URI& uri) {
  const std::string_view full = uri.FullURI();
  return CachedURI{&r, r.url, full == r.url ? std::string() : std::string(full),
                   std::string(uri.Username()), std::string(uri.Password())};
}

const RequestBuilder::CachedURI* RequestBuilder::Find(const std::vector<CachedURI>& uris,
                                                      const domain::Request& r) {
  for (const CachedURI& c : uris) {
    if (c.request == &r && c.url == r.url) return &c;
  }
  return nullptr;
}

RequestBuilder::FixedURLs RequestBuilder::ParseFixedURLs(const domain::LoaderConfig& set) {
  FixedURLs out;
  http::URI uri;
  for (const domain::RequestItem& item : set.requests) {
    if (out.size() >= kCachedURIs) break;
    if (!item.request || item.request->url_has_template) continue;
    const domain::Request& r = *item.request;
    // A URL that does not parse, or names no host, is left to the builders, which report or
    // complete it.
    if (Find(out, r) != nullptr || uri.Parse({}, r.url) || uri.Host().empty()) continue;
    out.push_back(Cached(r, uri));
  }
  return out;
}

template <class TagFn>
Result<RequestBuilder::URLParts> RequestBuilder::SetURL(const domain::Request& r,
                                                        const domain::RunnerConfig& runner,
                                                        TagFn& tag, http::Request& req) {
  // A URL without tags that names its host always gives the same full URI: it is parsed once
  // per builder.
  if (!r.url_has_template) {
    const CachedURI* c = fixed_ != nullptr ? Find(*fixed_, r) : nullptr;
    if (c == nullptr) c = Find(uris_, r);
    if (c != nullptr) {
      req.SetRequestURI(c->Parts().full);
      return c->Parts();
    }
  }
  // URL, with the default endpoint's scheme and host when it names no host.
  std::string_view url = r.url;
  if (r.url_has_template) {
    std::string& rendered = scratch().url;
    rendered.clear();
    http::ByteSliceWriter w(&rendered);
    QX_RETURN_IF_ERROR(r.Prepared().url.ExecuteFunc(w, tag).err);
    url = rendered;
  }
  // Parsed once, as the request's own URI (the reset request has no Host header to stand in).
  // The parser's errors ("invalid uri") name no URL: a run that fails on one must say which.
  if (Error err = req.SetRequestURIParsed(url)) {
    return errors::Wrapf(err, "cannot parse the URL %q", MaskURL(url));
  }
  http::URI& uri = req.PhantomURI();
  const bool named_host = !uri.Host().empty();
  if (!named_host) {
    if (Result<const http::URI*> ep = runner.parseDefaultEndpoint()) {
      uri.SetScheme((*ep)->Scheme());
      uri.SetHost((*ep)->Host());
    }
  }
  // The request URI is the full URI. The parse stays the request's when a parse of the full
  // URI would give the same parts (the user information goes into the credentials, which
  // drop it from the URI); else the full URI is parsed on the request's next use, as it is
  // sent. A URL with no host at all is parsed then with the item's Host header standing in.
  const std::string_view full = uri.FullURI();
  const bool parsed =
      uri.ParsesBackFrom(full) && (uri.Password().empty() || !uri.Username().empty());
  if (parsed) {
    req.Header.SetRequestURI(full);
  } else {
    req.SetRequestURI(full);
  }
  URLParts parts{req.Header.RequestURI(), uri.Username(), uri.Password(), parsed};
  if (named_host && !r.url_has_template && uris_.size() < kCachedURIs) {
    uris_.push_back(Cached(r, uri));
    parts = uris_.back().Parts();
    parts.parsed = parsed;
  }
  return parts;
}

bool RequestBuilder::Fixed(const domain::Request& r) {
  if (r.HasVariable()) return false;
  // The client drops every Connection line from a request it closed a connection with: such
  // a request is built anew each time, as it was first given.
  for (const domain::HeaderMap& headers : r.headers) {
    for (const auto& entry : headers) {
      if (EqualFoldASCII(entry.first, "Connection")) return false;
    }
  }
  return true;
}

Error RequestBuilder::Prepare(const domain::RequestItem& item, const domain::RunnerConfig& runner,
                              const util::MapStr& worker_ctx, http::Request& req) {
  if (!item.request) return Error();
  const domain::Request& r = *item.request;
  // The request this builder made of the same item, marked and untouched since (the mark
  // holds until a reset or a setter), is that item's request still: only sending happened to
  // it, which leaves what it sends as it was. The debug lines are written at every building.
  const bool again = &r == last_ && &req == last_req_ && r.url == last_url_;
  if (again && req.KeptBy(this) && !log::DebugSwitch()) return Error();
  last_ = nullptr;
  last_req_ = nullptr;
  Error err = Build(r, runner, worker_ctx, req);
  if (!err && Fixed(r)) {
    // Marked at its second building in a row: the items of a set that take turns are built
    // anew each time anyway, and keep no block.
    if (again) req.Keep(this);
    last_ = &r;
    last_req_ = &req;
    last_url_.assign(r.url);
  }
  return err;
}

Error RequestBuilder::Build(const domain::Request& r, const domain::RunnerConfig& runner,
                            const util::MapStr& worker_ctx, http::Request& req) {
  req.Reset();

  if (r.basic_auth && !r.basic_auth->username.empty()) {
    req.SetBasicAuth(r.basic_auth->username, r.basic_auth->password.Get());
  } else if (runner.default_basic_auth && !runner.default_basic_auth->username.empty()) {
    req.SetBasicAuth(runner.default_basic_auth->username,
                     runner.default_basic_auth->password.Get());
  }

  if (r.simple_mode) {
    req.Header.SetMethod(r.method);
    req.SetRequestURI(r.url);
    return Error();
  }

  // The runner's switch holds for every request of the run, the item's for its own.
  if (r.disable_header_names_normalizing || runner.disable_header_names_normalizing) {
    req.Header.DisableNormalizing();
  }

  // The request context: the worker's own while nothing is written into it, else a shallow
  // copy of its top level (the builder's map, reused from call to call).
  const util::MapStr* ctx = &worker_ctx;
  bool writes =
      r.HasVariable() && (!r.runtime_variables.empty() || !r.runtime_body_line_variables.empty());
  if (writes) {
    Scratch& sc = scratch();
    value::Map& m = sc.ctx.map();
    m.Clear();
    for (const value::MapEntry& e : worker_ctx.map()) m.Put(e.key, e.value);
    ctx = &sc.ctx;
    for (const auto& [key, name] : r.runtime_variables) {
      sc.value.clear();
      QX_RETURN_IF_ERROR(domain::AppendVariable(sc.value, ctx, name));
      QX_RETURN_IF_ERROR(PutDotted(sc.ctx, key, value::Value(sc.value)));
    }
  }
  auto tag = [&ctx, this](io::Writer& w, std::string_view name) -> Result<size_t> {
    std::string& v = scratch().value;
    v.clear();
    QX_RETURN_IF_ERROR(domain::AppendVariable(v, ctx, name));
    return w.Write(std::string_view(v));
  };

  Result<URLParts> url = SetURL(r, runner, tag, req);
  if (!url.has_value()) return url.error();
  // The full URI leaves the user information out: it goes into the credentials here.
  if (!url->user.empty()) req.SetBasicAuth(url->user, url->password);
  if (log::DebugSwitch()) log::Debugf("final request url: %v %s", r.method, MaskURL(url->full));

  req.Header.SetMethod(r.method);

  // Names as Init normalised them for the item's and the runner's normalising switches; the
  // map entries as they stand when Init prepared none.
  const std::vector<domain::Request::PreparedHeader>& prepared = r.Prepared().headers;
  size_t k = 0;
  for (const domain::HeaderMap& headers : r.headers) {
    for (const auto& [name, value] : headers) {
      const domain::Request::PreparedHeader* h = k < prepared.size() ? &prepared[k++] : nullptr;
      if (h == nullptr) {
        req.Header.SetCanonical(name, value);
      } else if (h->has_template) {
        std::string& rendered = scratch().header;
        rendered.clear();
        http::ByteSliceWriter w(&rendered);
        QX_RETURN_IF_ERROR(h->value_template.ExecuteFunc(w, tag).err);
        req.Header.SetCanonical(h->name, rendered);
      } else {
        req.Header.SetCanonical(h->name, value);
      }
    }
  }
  // A request that holds no parse of its URI yet is written before it is sent (the debug
  // lines) with a Host header and request URI as they are: one that would hold none but the
  // parse given at building parses its full URI on sending, as it is given.
  if (url->parsed && url->user.empty() && !req.Header.Host().empty()) {
    std::string& full = scratch().url;
    full.assign(req.Header.RequestURI());
    req.SetRequestURI(full);
  }
  if (log::DebugSwitch()) {
    std::string block;
    req.Header.AppendBytes(block);
    log::Debugf("final request headers: %s", MaskHeaderBlock(block));
  }

  // A request without a body needs no body buffer: its payload size is 0 (the reset above
  // emptied the body) and compression adds nothing.
  if (r.body.empty() && !compress_) {
    SetKnown(req, kPayloadSize, "0");
    return Error();
  }
  // Body, straight into the request's buffer (through gzip when compressing).
  bufferpool::ByteBuffer& buf = req.BodyBuffer();
  std::unique_ptr<http::stackless::Writer> gz;
  if (compress_) gz = http::AcquireRealGzipWriter(&buf, kGzipLevel);
  io::Writer& out = gz ? static_cast<io::Writer&>(*gz) : static_cast<io::Writer&>(buf);
  Error body_err;
  if (!r.body.empty()) {
    for (int64_t n = 0; n < r.body_repeat_times && !body_err; ++n) {
      if (!r.body_has_template) {
        Result<size_t> w = out.Write(std::string_view(r.body));
        if (!w) body_err = w.error();
        continue;
      }
      for (const auto& [key, name] : r.runtime_body_line_variables) {
        Scratch& sc = scratch();
        sc.value.clear();
        body_err = domain::AppendVariable(sc.value, ctx, name);
        if (body_err) break;
        sc.ctx.map().Put(key, value::Value(sc.value));
      }
      if (!body_err) body_err = r.Prepared().body.ExecuteFunc(out, tag).err;
    }
  }
  if (gz) {
    Error close_err = gz->Close();
    http::ReleaseRealGzipWriter(std::move(gz), kGzipLevel);
    if (!body_err) body_err = close_err;
  }
  QX_RETURN_IF_ERROR(body_err);

  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, buf.Len());
  SetKnown(req, kPayloadSize, std::string_view(digits, static_cast<size_t>(end - digits)));
  if (compress_ && buf.Len() > 0) {
    SetKnown(req, kAcceptEncoding, "gzip");
    SetKnown(req, kContentEncoding, "gzip");
    SetKnown(req, kPayloadCompressed, "true");
  }
  return Error();
}

}  // namespace qx::loader
