#include "main/result_report.h"

#include <initializer_list>
#include <utility>

#include "framework/core/util/files.h"
#include "platform/json/json.h"
#include "platform/value/value.h"

namespace qx::main {
namespace {

double Ms(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

}  // namespace

Result<std::string> ResultReportText(const RunFigures& f) {
  const loader::LoadStats& t = *f.totals;
  const latency::Summary& l = f.latency;
  value::Map codes;
  for (const auto& [code, n] : t.StatusCode) codes.Put(std::to_string(code), n);
  value::Map latency_ms;
  for (const auto& [key, d] : {std::pair{"min", l.min},
                               {"p50", l.p50},
                               {"p75", l.p75},
                               {"p95", l.p95},
                               {"p99", l.p99},
                               {"p999", l.p999},
                               {"avg", l.avg},
                               {"hmean", l.hmean},
                               {"max", l.max},
                               {"stddev", l.stddev},
                               {"cumulative", l.cumulative}}) {
    latency_ms.Put(key, Ms(d));
  }
  const double wall_s = std::chrono::duration<double>(f.wall).count();
  // The top level keeps its own key order, so it is written entry by entry; each value is
  // written by the JSON writer at its depth.
  const std::pair<std::string_view, value::Value> entries[] = {
      {"timestamp", value::Value(f.timestamp)},
      {"duration_s", value::Value(wall_s)},
      {"concurrency", value::Value(f.concurrency)},
      {"requests", value::Value(t.NumRequests)},
      {"num_errors", value::Value(t.NumErrs)},
      {"assert_invalid", value::Value(t.NumAssertInvalid)},
      {"assert_skipped", value::Value(t.NumAssertSkipped)},
      {"qps", value::Value(f.client_qps)},
      {"sent_bytes", value::Value(t.TotReqSize)},
      {"recv_bytes", value::Value(t.TotRespSize)},
      {"avg_request_ms", value::Value(Ms(f.avg_request))},
      {"status_code", value::Value(codes)},
      {"latency_ms", value::Value(latency_ms)},
      {"latency_samples", value::Value(static_cast<int64_t>(l.samples))},
      {"estimated_server_qps", value::Value(f.server_qps)},
      {"estimated_server_avg_ms", value::Value(Ms(f.avg_request))},
  };
  const json::WriteOptions nested{.prefix = "  ", .indent = "  "};
  std::string out = "{";
  bool first = true;
  for (const auto& [key, v] : entries) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    json::AppendString(out, key);
    out += ": ";
    if (Error err = json::Append(out, v, nested)) return err;
  }
  out += "\n}";
  return out;
}

Error writeResultReport(std::string_view path, const RunFigures& f) {
  Result<std::string> text = ResultReportText(f);
  if (!text.has_value()) return text.error();
  Result<size_t> n = util::FilePutContentWithByte(path, *text);
  if (!n.has_value()) return n.error();
  return Error();
}

}  // namespace qx::main
