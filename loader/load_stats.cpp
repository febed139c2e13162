#include "loader/load_stats.h"

namespace qx::loader {

void LoadStats::Add(const LoadStats& o) {
  TotReqSize += o.TotReqSize;
  TotRespSize += o.TotRespSize;
  TotDuration += o.TotDuration;
  NumRequests += o.NumRequests;
  NumErrs += o.NumErrs;
  NumAssertInvalid += o.NumAssertInvalid;
  NumAssertSkipped += o.NumAssertSkipped;
  if (o.MaxRequestTime > MaxRequestTime) MaxRequestTime = o.MaxRequestTime;
  if (o.MinRequestTime < MinRequestTime) MinRequestTime = o.MinRequestTime;
  for (const auto& [code, n] : o.StatusCode) StatusCode[code] += n;
}

}  // namespace qx::loader
