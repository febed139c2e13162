#include "loader/check.h"

#include <algorithm>

#include "framework/core/util/json.h"
#include "loader/redact.h"
#include "platform/log/log.h"

namespace qx::loader {
namespace {

constexpr size_t kLoggedBodyBytes = 512;
constexpr size_t kLoggedCtxBodyBytes = 4096;

std::string_view Cut(std::string_view s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

bool Listed(const std::vector<int64_t>& codes, int64_t status) {
  return std::find(codes.begin(), codes.end(), status) != codes.end();
}

}  // namespace

bool ResponseChecker::Check(const domain::RequestItem& item, http::Request& req,
                            http::Response& resp, util::MapStr& worker_ctx, LoadStats& stats,
                            int64_t status, std::chrono::nanoseconds elapsed, const Error& err) {
  const bool log_this = runner_.log_requests || Listed(runner_.log_status_codes, status);
  if (item.register_.empty() && !item.assert_ && !log_this) return true;

  const std::string_view body = resp.GetRawBody();
  log::Debugf("final response code: %v, body: %s", status, body);
  if (log_this) {
    // The request body is decoded (a compressed one inflated) only for this line.
    log::Infof("[%v] %v, %v - %v", req.Header.Method(), req.PhantomURI().FullURI(),
               MaskedHeaderMaps(item.request->headers), Cut(req.GetRawBody(), kLoggedBodyBytes));
    log::Infof("status: %v, error: %v, response: %v", status, err, Cut(body, kLoggedBodyBytes));
  }
  if (err) return true;

  // Only the parts that the item's paths read, unless the debug lines below print it whole.
  const bool debug = log::Enabled(log::Level::kDebug);
  ctx_.Fill(resp, body, elapsed, debug ? domain::ResponseParts::All() : item.response_parts);
  const util::MapStr& ctx = ctx_.doc();
  if (!item.register_.empty()) {
    log::Debugf("registering %+v, event: %+v", item.register_.size(), ctx);
    for (const domain::TextMap& m : item.register_) {
      for (const auto& [key, path] : m) {
        Result<value::Value> v = ctx_.GetValue(path);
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
                         : item.assert_condition->Check(AssertionView(ctx_, worker_ctx));
  if (holds) return true;
  ++stats.NumAssertInvalid;
  log::Errorf("%s %s, assertion failed, skipping subsequent requests", item.request->method,
              item.request->url);
  if (runner_.continue_on_assert_invalid) return true;
  if (log::Enabled(log::Level::kInfo)) {
    // The line shows the whole context, also the parts the assertion did not read.
    if (ctx_.parts() != domain::ResponseParts::All()) {
      ctx_.Fill(resp, body, elapsed, domain::ResponseParts::All());
    }
    log::Infof("assertion failed, skipping subsequent requests,%s, event:%s",
               item.assert_->ToJSON(), util::MustToJSON(AssertionDoc(ctx, worker_ctx).ToValue()));
  }
  return false;
}

}  // namespace qx::loader
