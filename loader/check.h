// What follows one sending of a request item: logging it, the response context, registering
// values into the worker's context and checking the item's assertion.
//
//   ResponseChecker checker(set.runner);          // one per worker (in its Sender)
//   if (!checker.Check(item, req, resp, worker_ctx, stats, status, elapsed, err)) ...
//                                                  // the round ends
//
// Check does something only when the item registers or asserts, `log_requests` is on or the
// status is listed in `log_status_codes`: the bodies are decoded, the request is logged
// (credential headers masked), and unless there was a transport error the response context
// is filled (response_ctx.h) with the parts the item reads (all of them while debug lines
// are logged, and for the info line of a failed assertion). Registered values are copied
// from it into the worker's context (maps and lists as copies of their own). For the
// assertion, the worker's context is laid under the response context (a "_ctx" the worker's
// context holds from a registration never hides the current response: the response's
// entries win), and the condition built once by Init is checked. A failed check (without
// `continue_on_assert_invalid`, counted in NumAssertInvalid) or a condition that could not
// be built (without `skip_invalid_assert`; with it NumAssertSkipped) ends the round.
//
// Bounds: a "gzip" or "deflate" body is decoded only up to kMaxDecodedBodyBytes; a body that
// decodes to more is left out of the context ("..., the response body decodes to more than
// %d bytes: it is not checked", error level) and its item's assertion fails. The info line of
// a failed assertion shows the context with texts cut to 4 KiB and lists and maps to 100
// elements, each cut marked with what was left out.
//
// Cost: the response context is made at the first sending that fills it (a worker that never
// checks or registers holds none) and refilled in place, so in steady state a checked sending
// allocates only for what differs from the previous response (a header value, the body
// text, the body's JSON document when its bytes changed) and for registered values; a
// response like the one before costs no allocation.
//
// A checker belongs to one task.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "domain/config.h"
#include "framework/core/util/mapstr.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "loader/load_stats.h"
#include "loader/response_ctx.h"
#include "platform/base/error.h"

namespace qx::loader {

// The most a compressed response body is decoded to for the checks (32 MiB).
inline constexpr int64_t kMaxDecodedBodyBytes = int64_t{32} << 20;

class ResponseChecker {
 public:
  explicit ResponseChecker(const domain::RunnerConfig& runner) : runner_(runner) {}

  // The checks after one sending (see above); false when the round ends. `status` is 0 and
  // `err` set after a transport error.
  bool Check(const domain::RequestItem& item, http::Request& req, http::Response& resp,
             util::MapStr& worker_ctx, LoadStats& stats, int64_t status,
             std::chrono::nanoseconds elapsed, const Error& err);

 private:
  const domain::RunnerConfig& runner_;
  // Made at the first sending that fills it: most workers never check or register anything.
  std::unique_ptr<ResponseContext> ctx_;
};

}  // namespace qx::loader
