#include "loader/send.h"

#include <algorithm>
#include <charconv>

#include "framework/core/stats/stats.h"
#include "loader/redact.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/time.h"

namespace qx::loader {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::string_view kCategory = "request";

}  // namespace

bool Sender::KeepsBody(const domain::RequestItem& item) const {
  if (log::DebugSwitch()) return true;       // every response is logged whole
  if (runner_.benchmark_only) return false;  // nothing else reads it
  if (item.response_parts.ReadsBody() || logs_responses_ || log::Enabled(log::Level::kDebug)) {
    return true;
  }
  // The info line of a failed assertion that ends the round shows the whole response.
  return item.assert_ && !runner_.continue_on_assert_invalid && log::Enabled(log::Level::kInfo);
}

SendResult Sender::Do(const domain::RequestItem& item, http::Request& req, http::Response& resp,
                      util::MapStr& worker_ctx, LoadStats& stats, latency::Collector* samples) {
  SendResult result;
  if (item.request) {
    const int64_t times = std::max<int64_t>(1, item.request->execute_repeat_times);
    const bool discard = !KeepsBody(item);
    for (int64_t i = 0; i < times; ++i) {
      resp.Reset();
      resp.DiscardBody = discard;
      if (log::DebugSwitch()) log::Infof("%s", MaskHeaderBlock(req.String()));
      const runtime::Time start = runtime::Now();
      // Reset just above: the exchange need not reset it again.
      Error err = timeout_.count() > 0
                      ? client_.DoTimeout(req, resp, timeout_, host_memo_, /*resp_reset=*/true)
                      : client_.Do(req, resp, host_memo_, /*resp_reset=*/true);
      const std::chrono::nanoseconds elapsed = runtime::Now() - start;
      // A sending that failed at once (a refused dial, a request without a host) never
      // waited, so the worker would keep its processor thread sending after sending: the tasks
      // queued behind it there, other workers, the run's end and its interrupt watch among
      // them, would not run. An answered sending waited for its answer anyway.
      if (err) runtime::Yield();
      // Cut short by the run's end: after an interrupt no result; at the end of the duration a
      // transport error, for the server had not answered in the run's time.
      bool cut = false;
      if (err && stop_ != nullptr && stop_->Cancelled()) {
        Error counted = stop_->CountedAs(start);
        if (!counted) {
          result.transport_error = err;
          result.continue_round = false;
          return result;
        }
        err = counted;
        cut = true;
      }
      // The run's end waits for answers while they come, in every mode.
      if (stop_ != nullptr) stop_->Answered(elapsed);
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
      if (runner_.benchmark_only) {
        result.continue_round = !cut;
        return result;
      }
      if (!checker_.Check(item, req, resp, worker_ctx, stats, status, elapsed, err) || cut) {
        result.continue_round = false;
        return result;
      }
    }
  }
  if (item.sleep && item.sleep->sleep_in_milli_seconds > 0) {
    const milliseconds pause(
        std::min<int64_t>(item.sleep->sleep_in_milli_seconds, kLongestWaitSeconds * 1000));
    if (stop_ != nullptr) {
      (void)stop_->WaitInterrupt(runtime::Now() + pause);
    } else {
      runtime::Sleep(pause);
    }
  }
  return result;
}

}  // namespace qx::loader
