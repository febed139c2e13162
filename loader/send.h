// Sending one built request item and everything that follows a sending: timing, metrics,
// counting, logging, the response context, registering values into the worker's context and
// checking the item's assertion.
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
// Only when the item registers or asserts, `log_requests` is on or the status is listed in
// `log_status_codes`: the bodies are decoded, the request is logged (credential headers
// masked), and unless there was a transport error the response context is built:
//   _ctx.response.{status, header, body, body_length, body_json}, _ctx.elapsed (whole ms).
// Registered values are copied from it into the worker's context. For the assertion, the
// worker's context is laid under the response context (a "_ctx" the worker's context holds
// from a registration never hides the current response: the response's entries win), and
// the condition built once by Init is checked. A failed check (without
// `continue_on_assert_invalid`) or a condition that could not be built (without
// `skip_invalid_assert`) ends the round, skipping the remaining sendings and the pause.
// After the sendings the item's pause.
//
// A Sender belongs to one task. The client and the collector are shared and safe for
// concurrent use. Steady state without register, assert or logging allocates nothing.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "domain/config.h"
#include "framework/core/util/mapstr.h"
#include "framework/lib/http/client.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "loader/load_stats.h"
#include "platform/base/error.h"
#include "platform/latency/collector.h"

namespace qx::loader {

struct SendResult {
  bool continue_round = true;
  Error transport_error;  // of the last sending
};

class Sender {
 public:
  // `timeout`: the time limit of a whole exchange; 0 or less sends without one.
  Sender(http::Client& client, const domain::RunnerConfig& runner, std::chrono::nanoseconds timeout)
      : client_(client), runner_(runner), timeout_(timeout) {}

  // doRequest. `samples` may be null (the warmup takes none).
  SendResult Do(const domain::RequestItem& item, http::Request& req, http::Response& resp,
                util::MapStr& worker_ctx, LoadStats& stats, latency::Collector* samples);

 private:
  // The checks after one sending; false when the round ends.
  bool AfterSending(const domain::RequestItem& item, http::Request& req, http::Response& resp,
                    util::MapStr& worker_ctx, LoadStats& stats, int64_t status,
                    std::chrono::nanoseconds elapsed, const Error& err);

  http::Client& client_;
  const domain::RunnerConfig& runner_;
  const std::chrono::nanoseconds timeout_;
  char status_text_[24];
};

// The response context of one response (buildCtx); `body` is the decoded body.
util::MapStr BuildCtx(http::Response& resp, std::string_view body,
                      std::chrono::nanoseconds elapsed);

// The document an assertion is checked against: the worker's context laid under the response
// context. Neither input changes.
util::MapStr AssertionDoc(const util::MapStr& response_ctx, const util::MapStr& worker_ctx);

}  // namespace qx::loader
