// Sending one built request item and everything that follows a sending: timing, metrics and
// counting here, logging, registering and checking the assertion in check.h.
//
//   Sender sender(client, runner, timeout);       // one per worker (or the warmup)
//   SendResult r = sender.Do(item, req, resp, worker_ctx, stats, &samples);
//   if (!r.continue_round) ...                    // the round ends
//
// Per sending (`execute_repeat_times`, at least once): the response is reset and the request
// sent with Do, or DoTimeout when `timeout` is positive; the elapsed time goes to the
// collector (not in benchmark mode, not without a collector); unless `no_stats`, the facade
// gets Timing "request"/"duration" (whole ms, or "duration_in_us" in whole µs) and Increment
// "request"/"total" and "request"/<status>, and the record counts the request, its sizes
// (unless `no_size_stats`) and its status (0 after a transport error). A transport error is
// counted as an error and as a failed assertion, also with `no_stats`, so the exit code
// always sees it; likewise failed and skipped assertions. Benchmark mode stops after the first
// sending.
//
// A response body that nothing reads is read through and counted but not kept
// (Response::DiscardBody): the sizes, statuses and errors are as when it is kept. With the
// debug switch every body is kept (the responses are logged whole); else none in benchmark
// mode, and otherwise a body is kept when the item's register or assert paths reach it (its
// text, JSON document or length: ResponseParts::ReadsBody), when a line may print it
// (log_requests, log_status_codes, debug level), or when the item's assertion may fail with
// the info line that shows the response (without `continue_on_assert_invalid`).
//
// After each sending but in benchmark mode, the ResponseChecker (check.h) logs, registers
// and checks; when it ends the round, the remaining sendings and the pause are skipped.
// After the sendings the item's pause, which the run's interrupt ends early.
//
// With a run stop, the sending obeys it as run_stop.h tells (a sending cut short by the
// cancel is no request, error, sample or metric) and tells it its time (Answered).
//
// A Sender belongs to one task. The client and the collector are shared and safe for
// concurrent use. Steady state without register, assert or logging allocates nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/config.h"
#include "framework/core/util/mapstr.h"
#include "framework/lib/http/client.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "loader/check.h"
#include "loader/load_stats.h"
#include "loader/run_stop.h"
#include "platform/base/error.h"
#include "platform/latency/collector.h"

namespace qx::loader {

// The longest timeout or pause taken as given (100 years): a deadline that far from now stays
// within what the clock holds, and a longer wait is as good as endless.
inline constexpr int64_t kLongestWaitSeconds = int64_t{100} * 365 * 24 * 3600;

struct SendResult {
  bool continue_round = true;
  Error transport_error;  // of the last sending
};

class Sender {
 public:
  // `timeout`: the time limit of a whole exchange; 0 or less sends without one. `stop` may be
  // null (never stopped).
  Sender(http::Client& client, const domain::RunnerConfig& runner, std::chrono::nanoseconds timeout,
         const RunStop* stop = nullptr)
      : client_(client),
        runner_(runner),
        timeout_(timeout),
        stop_(stop),
        logs_responses_(runner.log_requests || !runner.log_status_codes.empty()),
        checker_(runner) {}

  // doRequest. `samples` may be null (the warmup takes none).
  SendResult Do(const domain::RequestItem& item, http::Request& req, http::Response& resp,
                util::MapStr& worker_ctx, LoadStats& stats, latency::Collector* samples);

 private:
  // Whether the item's response body is kept (see above).
  bool KeepsBody(const domain::RequestItem& item) const;

  http::Client& client_;
  const domain::RunnerConfig& runner_;
  const std::chrono::nanoseconds timeout_;
  const RunStop* const stop_;
  // Some sending's response may be logged with its body (log_requests, log_status_codes).
  const bool logs_responses_;
  ResponseChecker checker_;
  // The host client of the last sending, found again by the next one to the same host.
  http::Client::HostMemo host_memo_;
  char status_text_[24];
};

}  // namespace qx::loader
