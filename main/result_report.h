// The JSON result file of a load run.
//
//   RunFigures fig{...};
//   if (Error err = writeResultReport(path, fig)) log::Errorf("failed to write result file ...");
//
// The text is an object indented by two blanks per level, without a newline at its end, with
// the keys in this order: timestamp, duration_s, concurrency, requests, num_errors,
// assert_invalid, assert_skipped, qps, sent_bytes, recv_bytes, avg_request_ms, status_code,
// latency_ms, latency_samples, estimated_server_qps, estimated_server_avg_ms. The keys of
// status_code (codes in decimal) and latency_ms (min p50 p75 p95 p99 p999 avg hmean max stddev
// cumulative, in milliseconds) are in ascending text order. Numbers are in their shortest
// form (whole numbers without a fraction); a figure without a finite value is refused with
// the JSON writer's error and no file is written.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "loader/load_stats.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/latency/collector.h"

namespace qx::main {

struct RunFigures {
  std::string timestamp;  // RFC 3339 in local time, whole seconds ("Z" for UTC)
  int64_t concurrency = 0;
  std::chrono::nanoseconds wall{0};
  const loader::LoadStats* totals = nullptr;
  std::chrono::nanoseconds avg_request{0};
  latency::Summary latency;
  double client_qps = 0;  // NumRequests per wall second
  double server_qps = 0;  // NumRequests per average worker second
};

// The file's text.
Result<std::string> ResultReportText(const RunFigures& f);

// Writes the text to path, replacing an existing file.
Error writeResultReport(std::string_view path, const RunFigures& f);

}  // namespace qx::main
