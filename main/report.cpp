#include "main/report.h"

#include <algorithm>

#include "framework/core/util/bytes.h"
#include "framework/lib/conftree/duration.h"
#include "platform/format/format.h"

namespace qx::main {
namespace {

std::string D(Duration d) { return conftree::FormatDuration(d); }
std::string Bytes(double n) { return util::ByteValue{n}.String(); }

}  // namespace

double PerSecond(double count, Duration d) {
  return count / std::chrono::duration<double>(d).count();
}

std::string LatencyText(const latency::Summary& s) {
  return format::Sprintf(
      "%d samples of %d events\nCumulative:\t%s\nHMean:\t\t%s\nAvg.:\t\t%s\np50: \t\t%s\n"
      "p75:\t\t%s\np95:\t\t%s\np99:\t\t%s\np999:\t\t%s\nLong 5%%:\t%s\nShort 5%%:\t%s\n"
      "Max:\t\t%s\nMin:\t\t%s\nRange:\t\t%s\nStdDev:\t\t%s\nRate/sec.:\t%.2f",
      s.samples, s.events, D(s.cumulative), D(s.hmean), D(s.avg), D(s.p50), D(s.p75), D(s.p95),
      D(s.p99), D(s.p999), D(s.long5), D(s.short5), D(s.max), D(s.min), D(s.range), D(s.stddev),
      s.rate);
}

std::string HistogramText(std::span<const latency::Bin> bins, int max_bar) {
  std::string out;
  if (bins.empty()) return out;
  uint64_t least = bins[0].count;
  uint64_t greatest = bins[0].count;
  for (const latency::Bin& b : bins) {
    least = std::min(least, b.count);
    greatest = std::max(greatest, b.count);
  }
  if (bins.size() == 1) least = 0;
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  for (const latency::Bin& b : bins) {
    const std::string label =
        D(duration_cast<microseconds>(b.lower)) + " - " + D(duration_cast<microseconds>(b.upper));
    size_t bar = 1;
    if (b.count != least) {
      bar = 1 + static_cast<size_t>(static_cast<double>(max_bar - 1) *
                                    static_cast<double>(b.count - least) /
                                    static_cast<double>(greatest - least));
    }
    format::Appendf(out, "%22s ", label);
    out.append(bar, '-');
    out.push_back('\n');
  }
  return out;
}

std::string ReportText(const ReportFigures& f) {
  const loader::LoadStats& t = f.totals;
  const ReportFlags& fl = f.flags;
  const bool traffic = !fl.benchmark_only && !fl.no_size_stats;
  const double total_bytes = static_cast<double>(t.TotReqSize) + static_cast<double>(t.TotRespSize);
  std::string out;
  if (fl.no_size_stats) {
    format::Appendf(out, "\n%v requests finished in %v\n", t.NumRequests, D(f.avg_worker));
  } else {
    format::Appendf(out, "\n%v requests finished in %v, %v sent, %v received\n", t.NumRequests,
                    D(f.avg_worker), Bytes(static_cast<double>(t.TotReqSize)),
                    Bytes(static_cast<double>(t.TotRespSize)));
  }
  out += "\n[Quorlix Client Metrics]\n";
  format::Appendf(out, "Requests/sec:\t\t%.2f\n",
                  PerSecond(static_cast<double>(t.NumRequests), f.wall));
  if (traffic) {
    format::Appendf(out, "Request Traffic/sec:\t%v\nTotal Transfer/sec:\t%v\n",
                    Bytes(PerSecond(static_cast<double>(t.TotReqSize), f.wall)),
                    Bytes(PerSecond(total_bytes, f.wall)));
  }
  format::Appendf(out, "Fastest Request:\t%v\n", D(t.MinRequestTime));
  format::Appendf(out, "Slowest Request:\t%v\n", D(t.MaxRequestTime));
  if (fl.assert_error) format::Appendf(out, "Number of Errors:\t%v\n", t.NumErrs);
  if (fl.assert_invalid) {
    format::Appendf(out, "Assert Invalid:\t\t%v\n", t.NumAssertInvalid);
    format::Appendf(out, "Assert Skipped:\t\t%v\n", t.NumAssertSkipped);
  }
  for (const auto& [code, n] : t.StatusCode) format::Appendf(out, "Status %v:\t\t%v\n", code, n);
  if (!fl.benchmark_only && !fl.no_stats) {
    out += "\n[Latency Metrics]\n";
    out += LatencyText(f.latency);
    out += "\n\n[Latency Distribution]\n";
    out += HistogramText(f.bins);
    out += "\n";
  }
  format::Appendf(out, "\n[Estimated Server Metrics]\nRequests/sec:\t\t%.2f\nAvg Req Time:\t\t%v\n",
                  PerSecond(static_cast<double>(t.NumRequests), f.avg_worker), D(f.avg_request));
  if (traffic) {
    format::Appendf(out, "Transfer/sec:\t\t%v\n", Bytes(PerSecond(total_bytes, f.avg_worker)));
  }
  out += "\n";
  return out;
}

}  // namespace qx::main
