// The printed report of a load run, and the latency texts it carries.
//
//   ReportFigures f{totals, flags, wall, avg_worker, avg_request, summary, bins};
//   std::fputs(ReportText(f).c_str(), stdout);
//
// Durations are written as duration texts ("0s", "850ns", "12.345µs", "1.5ms", "2m3.5s"),
// byte counts as two-decimal byte values ("1.50KB"). Status lines come in ascending code
// order.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "loader/load_stats.h"
#include "platform/latency/collector.h"

namespace qx::main {

using Duration = std::chrono::nanoseconds;

// Which blocks of the report are printed (the runner switches of the same names).
struct ReportFlags {
  bool benchmark_only = false;
  bool no_size_stats = false;
  bool no_stats = false;
  bool assert_error = false;
  bool assert_invalid = false;
};

struct ReportFigures {
  const loader::LoadStats& totals;
  ReportFlags flags;
  Duration wall;         // the run's wall time
  Duration avg_worker;   // TotDuration / number of worker records
  Duration avg_request;  // TotDuration / NumRequests
  latency::Summary latency;
  std::span<const latency::Bin> bins;
};

// The whole report, ending with an empty line.
std::string ReportText(const ReportFigures& f);

// The collector's summary: "%d samples of %d events\nCumulative:\t..." up to "Rate/sec.:".
std::string LatencyText(const latency::Summary& s);

// One line per bin: the label "lower - upper" (each cut to whole microseconds) right-aligned
// in 22 characters, a blank and a bar of at most `max_bar` "-" scaled between the least and
// the greatest count (a single bin gets the full bar). Empty without bins.
std::string HistogramText(std::span<const latency::Bin> bins, int max_bar = 30);

// count per second of `d` (not finite when d is 0: the result file then refuses the figure).
double PerSecond(double count, Duration d);

}  // namespace qx::main
