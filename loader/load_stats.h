// LoadStats: the counters of one worker, of the warmup or of a whole load run.
//
//   LoadStats totals;                 // MinRequestTime starts at the largest duration
//   totals.Add(worker_record);        // sums, min/max and status counts merged
//
// A worker owns its record and counts into it without a lock; records are merged once, at
// the end of the run, on the collecting task. Counting a status code the record has not seen
// yet allocates once; steady counting allocates nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

namespace qx::loader {

using Duration = std::chrono::nanoseconds;

struct LoadStats {
  int64_t TotReqSize = 0;   // request body bytes
  int64_t TotRespSize = 0;  // response body bytes
  Duration TotDuration{0};  // sum of the measured request times
  Duration MinRequestTime = Duration::max();
  Duration MaxRequestTime{0};
  int64_t NumRequests = 0;
  int64_t NumErrs = 0;                    // transport errors
  int64_t NumAssertInvalid = 0;           // failed assertions, transport errors included
  int64_t NumAssertSkipped = 0;           // assertions that could not be built and were skipped
  std::map<int64_t, int64_t> StatusCode;  // count per status code (0: transport error)

  // Counts one request of the given time and status code.
  void CountRequest(Duration elapsed, int64_t status) {
    ++NumRequests;
    TotDuration += elapsed;
    if (elapsed > MaxRequestTime) MaxRequestTime = elapsed;
    if (elapsed < MinRequestTime) MinRequestTime = elapsed;
    ++StatusCode[status];
  }

  // Adds another record: counts and sums added, the larger maximum and the smaller minimum
  // kept, status counts added code by code.
  void Add(const LoadStats& o);
};

}  // namespace qx::loader
