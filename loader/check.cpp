#include "loader/check.h"

#include <algorithm>

#include "framework/core/util/json.h"
#include "loader/redact.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::loader {
namespace {

constexpr size_t kLoggedBodyBytes = 512;
constexpr size_t kLoggedCtxBodyBytes = 4096;
// What one value of a logged context may carry: texts are cut to this many bytes, lists and
// maps to this many elements, each with a marker saying what was left out.
constexpr size_t kLoggedTextBytes = 4096;
constexpr size_t kLoggedElements = 100;
// Lists and maps nested deeper than this are left out of a logged context, marked: a
// response's JSON may nest as deep as the reader takes it, farther than a worker's stack
// lets this walk follow.
constexpr size_t kLoggedDepth = 64;

std::string_view Cut(std::string_view s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

// The text cut to n bytes, with the count left out.
std::string Marked(std::string_view s, size_t n) {
  return format::Sprintf("%s... (%d bytes left out)", s.substr(0, n), s.size() - n);
}

// The register entries as a value, for the debug line.
value::Value RegisterEntries(const std::vector<domain::TextMap>& maps) {
  std::vector<value::Value> out;
  out.reserve(maps.size());
  for (const domain::TextMap& m : maps) {
    std::vector<value::MapEntry> entries;
    for (const auto& [key, path] : m) entries.push_back({key, value::Value(path)});
    out.emplace_back(value::Map::FromEntries(std::move(entries)));
  }
  return value::Value(value::List(std::move(out)));
}

// `v` with every long text, list and map cut (see above), for a log line; `depth` is the
// number of lists and maps around it.
value::Value ForLog(const value::Value& v, size_t depth = 0) {
  if (v.is_string() || v.is_bytes()) {
    if (v.AsString().size() <= kLoggedTextBytes) return v;
    return value::Value(Marked(v.AsString(), kLoggedTextBytes));
  }
  if ((v.is_list() || v.is_map()) && depth >= kLoggedDepth) {
    return value::Value(
        format::Sprintf("... (nested deeper than %d levels, left out)", kLoggedDepth));
  }
  if (v.is_list()) {
    const std::vector<value::Value>& items = v.Items();
    std::vector<value::Value> out;
    out.reserve(std::min(items.size(), kLoggedElements) + 1);
    for (size_t i = 0; i < items.size() && i < kLoggedElements; ++i)
      out.push_back(ForLog(items[i], depth + 1));
    if (items.size() > kLoggedElements) {
      out.emplace_back(
          format::Sprintf("... (%d elements left out)", items.size() - kLoggedElements));
    }
    return value::Value(value::List(std::move(out)));
  }
  if (v.is_map()) {
    const std::vector<value::MapEntry>& entries = v.Entries();
    std::vector<value::MapEntry> out;
    out.reserve(std::min(entries.size(), kLoggedElements) + 1);
    for (size_t i = 0; i < entries.size() && i < kLoggedElements; ++i) {
      out.push_back({entries[i].key, ForLog(entries[i].value, depth + 1)});
    }
    if (entries.size() > kLoggedElements) {
      out.push_back({"...", value::Value(format::Sprintf("(%d entries left out)",
                                                         entries.size() - kLoggedElements))});
    }
    return value::Value(value::Map::FromEntries(std::move(out)));
  }
  return v;
}

bool Listed(const std::vector<int64_t>& codes, int64_t status) {
  return std::find(codes.begin(), codes.end(), status) != codes.end();
}

}  // namespace

bool ResponseChecker::Check(const domain::RequestItem& item, http::Request& req,
                            http::Response& resp, util::MapStr& worker_ctx, LoadStats& stats,
                            int64_t status, std::chrono::nanoseconds elapsed, const Error& err) {
  const bool log_this = runner_.log_requests || Listed(runner_.log_status_codes, status);
  if (item.register_.empty() && !item.assert_ && !log_this) return true;

  // A compressed body is decoded only up to kMaxDecodedBodyBytes: one past it is left out of
  // the context, and fails the assertion below. A body the sender did not keep (nothing here
  // reads it) stays empty.
  const Result<std::string_view> decoded = resp.DiscardBody
                                               ? Result<std::string_view>(std::string_view())
                                               : resp.GetRawBodyUpTo(kMaxDecodedBodyBytes);
  const bool too_large = !decoded.has_value();
  const std::string_view body = too_large ? std::string_view() : *decoded;
  if (too_large) {
    log::Errorf("%s %s, the response body decodes to more than %d bytes: it is not checked",
                item.request->method, MaskURL(item.request->url), kMaxDecodedBodyBytes);
  }
  if (log::Enabled(log::Level::kDebug)) {
    log::Debugf(
        "final response code: %v, body: %s", status,
        body.size() <= kLoggedTextBytes ? std::string(body) : Marked(body, kLoggedTextBytes));
  }
  if (log_this) {
    // The request body is decoded (a compressed one inflated) only for this line.
    log::Infof("[%v] %v, %v - %v", req.Header.Method(), MaskURL(req.PhantomURI().FullURI()),
               MaskedHeaderMaps(item.request->headers), Cut(req.GetRawBody(), kLoggedBodyBytes));
    log::Infof("status: %v, error: %v, response: %v", status, err, Cut(body, kLoggedBodyBytes));
  }
  if (err) return true;

  // Only the parts that the item's paths read, unless the debug lines below print it whole.
  const bool debug = log::Enabled(log::Level::kDebug);
  if (!ctx_) ctx_ = std::make_unique<ResponseContext>();
  ResponseContext& rctx = *ctx_;
  rctx.Fill(resp, body, elapsed, debug ? domain::ResponseParts::All() : item.response_parts);
  const util::MapStr& ctx = rctx.doc();
  if (!item.register_.empty()) {
    if (log::Enabled(log::Level::kDebug)) {
      log::Debugf("registering %+v, event: %+v", RegisterEntries(item.register_), ctx);
    }
    for (const domain::TextMap& m : item.register_) {
      for (const auto& [key, path] : m) {
        Result<value::Value> v = rctx.GetValue(path);
        if (!v.has_value()) {
          log::Errorf("failed to get value with key: %s", path);
          v = value::Value("");
        } else if (v->is_map() || v->is_list()) {
          // The context's maps are refilled at the next sending: the worker keeps its own.
          v = v->Clone();
        }
        log::Debugf("put globalCtx %+v, %+v", key, *v);
        (void)worker_ctx.Put(key, *v);
      }
    }
  }
  if (!item.assert_) return true;

  if (debug && body.size() < kLoggedCtxBodyBytes) {
    log::Debugf("assert _ctx: %+v", AssertionDoc(ctx, worker_ctx));
  }
  if (too_large) {
    ++stats.NumAssertInvalid;
    log::Errorf("%s %s, assertion failed, skipping subsequent requests", item.request->method,
                MaskURL(item.request->url));
    return runner_.continue_on_assert_invalid;
  }
  if (!item.assert_condition) {
    if (runner_.skip_invalid_assert) {
      ++stats.NumAssertSkipped;
      return true;
    }
    log::Errorf("failed to build conditions while assert existed, error: %+v",
                item.assert_build_error);
    ++stats.NumAssertInvalid;
    return false;
  }
  const bool holds = AssertionView::Merges(worker_ctx)
                         ? item.assert_condition->Check(AssertionDoc(ctx, worker_ctx))
                         : item.assert_condition->Check(AssertionView(rctx, worker_ctx));
  if (holds) return true;
  ++stats.NumAssertInvalid;
  log::Errorf("%s %s, assertion failed, skipping subsequent requests", item.request->method,
              MaskURL(item.request->url));
  if (runner_.continue_on_assert_invalid) return true;
  if (log::Enabled(log::Level::kInfo)) {
    // The line shows the whole context, also the parts the assertion did not read.
    if (rctx.parts() != domain::ResponseParts::All()) {
      rctx.Fill(resp, body, elapsed, domain::ResponseParts::All());
    }
    log::Infof("assertion failed, skipping subsequent requests,%s, event:%s",
               item.assert_->ToJSON(),
               util::MustToJSON(ForLog(AssertionDoc(ctx, worker_ctx).ToValue())));
  }
  return false;
}

}  // namespace qx::loader
