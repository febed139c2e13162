#include "loader/send.h"

#include <algorithm>
#include <charconv>

#include "framework/core/stats/stats.h"
#include "framework/core/util/json.h"
#include "loader/redact.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/time.h"

namespace qx::loader {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::string_view kCategory = "request";
constexpr size_t kLoggedBodyBytes = 512;
constexpr size_t kLoggedCtxBodyBytes = 4096;

std::string_view Cut(std::string_view s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

bool Listed(const std::vector<int64_t>& codes, int64_t status) {
  return std::find(codes.begin(), codes.end(), status) != codes.end();
}

}  // namespace

util::MapStr BuildCtx(http::Response& resp, std::string_view body,
                      std::chrono::nanoseconds elapsed) {
  // Storage reserved up front: the context is built for every checked response.
  value::Map header;
  header.Reserve(8);
  resp.Header.VisitAll(
      [&header](std::string_view name, std::string_view v) { header.Put(name, value::Value(v)); });
  value::Map response;
  response.Reserve(5);
  response.Put("status", value::Value(resp.StatusCode()));
  response.Put("header", value::Value(header));
  response.Put("body", value::Value(body));
  response.Put("body_length", value::Value(static_cast<int64_t>(body.size())));
  // A non-empty list of objects, else an object; anything else is no JSON body.
  if (Result<value::Value> doc = json::Read(body); doc.has_value()) {
    if (doc->is_list()) {
      const std::vector<value::Value>& items = doc->Items();
      bool maps = !items.empty();
      for (const value::Value& v : items) maps = maps && v.is_map();
      if (maps) response.Put("body_json", *doc);
    } else if (doc->is_map()) {
      response.Put("body_json", *doc);
    }
  }
  value::Map ctx;
  ctx.Put("response", value::Value(response));
  ctx.Put("elapsed",
          value::Value(static_cast<int64_t>(duration_cast<milliseconds>(elapsed).count())));
  util::MapStr out;
  out.map().Put("_ctx", value::Value(ctx));
  return out;
}

util::MapStr AssertionDoc(const util::MapStr& response_ctx, const util::MapStr& worker_ctx) {
  // Nothing to lay under it: the response context serves as it is (the check only reads).
  if (worker_ctx.empty()) return response_ctx;
  util::MapStr doc;
  for (const value::MapEntry& e : worker_ctx.map()) doc.map().Put(e.key, e.value);
  const value::Value* fresh = response_ctx.map().Find("_ctx");
  const value::Value* held = doc.map().Find("_ctx");
  if (fresh != nullptr && held != nullptr && held->is_map() && fresh->is_map()) {
    // A registration under "_ctx." left a "_ctx" in the worker's context: its entries stay
    // visible, but the current response's entries win (a deep copy keeps the worker's
    // context as it is).
    util::MapStr merged = util::MapStr(held->AsMap()).Clone();
    merged.DeepUpdate(util::MapStr(fresh->AsMap()));
    doc.map().Put("_ctx", merged.ToValue());
  } else {
    doc.Update(response_ctx);
  }
  return doc;
}

SendResult Sender::Do(const domain::RequestItem& item, http::Request& req, http::Response& resp,
                      util::MapStr& worker_ctx, LoadStats& stats, latency::Collector* samples) {
  SendResult result;
  if (item.request) {
    const int64_t times = std::max<int64_t>(1, item.request->execute_repeat_times);
    for (int64_t i = 0; i < times; ++i) {
      resp.Reset();
      if (log::DebugSwitch()) log::Infof("%s", MaskHeaderBlock(req.String()));
      const runtime::Time start = runtime::Now();
      Error err =
          timeout_.count() > 0 ? client_.DoTimeout(req, resp, timeout_) : client_.Do(req, resp);
      const std::chrono::nanoseconds elapsed = runtime::Now() - start;
      result.transport_error = err;
      if (err) {
        resp.SetStatusCode(0);  // whatever was read before the failure does not count
      } else if (log::DebugSwitch()) {
        log::Infof("%s", resp.String());
      }
      const int64_t status = err ? 0 : resp.StatusCode();
      if (!runner_.benchmark_only && samples != nullptr) samples->Add(elapsed);
      if (err) {
        // Kept even with no_stats: these decide the exit code.
        ++stats.NumErrs;
        ++stats.NumAssertInvalid;
      }
      if (!runner_.no_stats) {
        if (runner_.duration_in_us) {
          stats::Timing(kCategory, "duration_in_us", duration_cast<microseconds>(elapsed).count());
        } else {
          stats::Timing(kCategory, "duration", duration_cast<milliseconds>(elapsed).count());
        }
        if (stats::ProviderCount() > 0) {
          const auto [end, ec] =
              std::to_chars(status_text_, status_text_ + sizeof status_text_, status);
          (void)ec;
          stats::Increment(kCategory, {"total"});
          stats::Increment(kCategory, {std::string_view(status_text_, end - status_text_)});
        }
        if (!runner_.no_size_stats) {
          stats.TotReqSize += req.GetBodyLength();
          stats.TotRespSize += resp.GetBodyLength();
        }
        stats.CountRequest(elapsed, status);
      }
      if (runner_.benchmark_only) return result;
      if (!AfterSending(item, req, resp, worker_ctx, stats, status, elapsed, err)) {
        result.continue_round = false;
        return result;
      }
    }
  }
  if (item.sleep && item.sleep->sleep_in_milli_seconds > 0) {
    runtime::Sleep(milliseconds(item.sleep->sleep_in_milli_seconds));
  }
  return result;
}

bool Sender::AfterSending(const domain::RequestItem& item, http::Request& req, http::Response& resp,
                          util::MapStr& worker_ctx, LoadStats& stats, int64_t status,
                          std::chrono::nanoseconds elapsed, const Error& err) {
  const bool log_this = runner_.log_requests || Listed(runner_.log_status_codes, status);
  if (item.register_.empty() && !item.assert_ && !log_this) return true;

  const std::string_view req_body = req.GetRawBody();
  const std::string_view body = resp.GetRawBody();
  log::Debugf("final response code: %v, body: %s", status, body);
  if (log_this) {
    log::Infof("[%v] %v, %v - %v", req.Header.Method(), req.PhantomURI().FullURI(),
               MaskedHeaderMaps(item.request->headers), Cut(req_body, kLoggedBodyBytes));
    log::Infof("status: %v, error: %v, response: %v", status, err, Cut(body, kLoggedBodyBytes));
  }
  if (err) return true;

  util::MapStr ctx = BuildCtx(resp, body, elapsed);
  if (!item.register_.empty()) {
    log::Debugf("registering %+v, event: %+v", item.register_.size(), ctx);
    for (const domain::TextMap& m : item.register_) {
      for (const auto& [key, path] : m) {
        Result<value::Value> v = ctx.GetValue(path);
        if (!v.has_value()) {
          log::Errorf("failed to get value with key: %s", path);
          v = value::Value("");
        }
        log::Debugf("put globalCtx %+v, %+v", key, *v);
        (void)worker_ctx.Put(key, *v);
      }
    }
  }
  if (!item.assert_) return true;

  const util::MapStr doc = AssertionDoc(ctx, worker_ctx);
  if (body.size() < kLoggedCtxBodyBytes) log::Debugf("assert _ctx: %+v", doc);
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
  if (item.assert_condition->Check(doc)) return true;
  ++stats.NumAssertInvalid;
  log::Errorf("%s %s, assertion failed, skipping subsequent requests", item.request->method,
              item.request->url);
  if (runner_.continue_on_assert_invalid) return true;
  log::Infof("assertion failed, skipping subsequent requests,%s, event:%s", item.assert_->ToJSON(),
             util::MustToJSON(doc.ToValue()));
  return false;
}

}  // namespace qx::loader
