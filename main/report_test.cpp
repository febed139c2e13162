#include "main/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "main/result_report.h"
#include "tests/testing/matchers.h"

namespace qx::main {
namespace {

using ::qx::testing::IsOk;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Ten requests of two workers: 9 answered 200, one transport error.
loader::LoadStats FixedTotals() {
  loader::LoadStats t;
  t.NumRequests = 10;
  t.TotReqSize = 1536;
  t.TotRespSize = 3072;
  t.TotDuration = milliseconds(40);
  t.MinRequestTime = milliseconds(1);
  t.MaxRequestTime = milliseconds(3);
  t.NumErrs = 1;
  t.NumAssertInvalid = 1;
  t.StatusCode = {{200, 9}, {0, 1}};
  return t;
}

const std::vector<int64_t> kTwoSamples = {1000000, 3000000};  // 1 ms and 3 ms

constexpr char kTwoSamplesText[] =
    "2 samples of 2 events\nCumulative:\t4ms\nHMean:\t\t1.5ms\nAvg.:\t\t2ms\np50: \t\t3ms\n"
    "p75:\t\t3ms\np95:\t\t3ms\np99:\t\t3ms\np999:\t\t3ms\nLong 5%:\t3ms\nShort 5%:\t1ms\n"
    "Max:\t\t3ms\nMin:\t\t1ms\nRange:\t\t2ms\nStdDev:\t\t1ms\nRate/sec.:\t2.00";

TEST(ReportTest, LatencyTextOfTwoSamples) {
  EXPECT_EQ(LatencyText(latency::Summarize(kTwoSamples, 2, seconds(1))), kTwoSamplesText);
  EXPECT_EQ(LatencyText(latency::Summarize({}, 0, seconds(1))),
            "0 samples of 0 events\nCumulative:\t0s\nHMean:\t\t0s\nAvg.:\t\t0s\np50: \t\t0s\n"
            "p75:\t\t0s\np95:\t\t0s\np99:\t\t0s\np999:\t\t0s\nLong 5%:\t0s\nShort 5%:\t0s\n"
            "Max:\t\t0s\nMin:\t\t0s\nRange:\t\t0s\nStdDev:\t\t0s\nRate/sec.:\t0.00");
}

TEST(ReportTest, HistogramTexts) {
  // Labels cut to microseconds, right-aligned in 22; equal counts get the shortest bar.
  EXPECT_EQ(HistogramText(latency::Histogram(kTwoSamples, 10)),
            "           1ms - 1.2ms -\n           2.8ms - 3ms -\n");
  // One repeated value: one bin labelled with it twice and the full bar.
  const std::vector<int64_t> same = {5000000, 5000000, 5000000};
  EXPECT_EQ(HistogramText(latency::Histogram(same, 10)),
            "             5ms - 5ms " + std::string(30, '-') + "\n");
  EXPECT_EQ(HistogramText({}), "");
  // Bars scale from the least count (1) to the greatest (30).
  std::vector<int64_t> spread;
  for (int64_t i = 1; i <= 100; ++i) spread.push_back(i);  // counts 10, 9 x 8, 18
  std::istringstream lines(HistogramText(latency::Histogram(spread, 10)));
  std::vector<size_t> bars;
  for (std::string line; std::getline(lines, line);)
    bars.push_back(line.size() - line.rfind(' ') - 1);
  EXPECT_EQ(bars, (std::vector<size_t>{4, 1, 1, 1, 1, 1, 1, 1, 1, 30}));
}

TEST(ReportTest, FullReportFromFixedTotals) {
  const loader::LoadStats totals = FixedTotals();
  const std::vector<latency::Bin> bins = latency::Histogram(kTwoSamples, 10);
  ReportFigures f{
      totals,          {.assert_error = true, .assert_invalid = true}, seconds(2), milliseconds(20),
      milliseconds(4), latency::Summarize(kTwoSamples, 2, seconds(1)), bins};
  EXPECT_EQ(ReportText(f),
            std::string("\n10 requests finished in 20ms, 1.50KB sent, 3.00KB received\n"
                        "\n[Quorlix Client Metrics]\n"
                        "Requests/sec:\t\t5.00\n"
                        "Request Traffic/sec:\t768.00bytes\n"
                        "Total Transfer/sec:\t2.25KB\n"
                        "Fastest Request:\t1ms\n"
                        "Slowest Request:\t3ms\n"
                        "Number of Errors:\t1\n"
                        "Assert Invalid:\t\t1\n"
                        "Assert Skipped:\t\t0\n"
                        "Status 0:\t\t1\n"
                        "Status 200:\t\t9\n"
                        "\n[Latency Metrics]\n") +
                kTwoSamplesText +
                "\n\n[Latency Distribution]\n"
                "           1ms - 1.2ms -\n           2.8ms - 3ms -\n\n"
                "\n[Estimated Server Metrics]\n"
                "Requests/sec:\t\t500.00\n"
                "Avg Req Time:\t\t4ms\n"
                "Transfer/sec:\t\t225.00KB\n"
                "\n");

  // Without sizes and in benchmark mode: no sizes, traffic, latency or transfer blocks.
  f.flags = {.benchmark_only = true, .no_size_stats = true};
  EXPECT_EQ(ReportText(f),
            "\n10 requests finished in 20ms\n"
            "\n[Quorlix Client Metrics]\n"
            "Requests/sec:\t\t5.00\n"
            "Fastest Request:\t1ms\n"
            "Slowest Request:\t3ms\n"
            "Status 0:\t\t1\n"
            "Status 200:\t\t9\n"
            "\n[Estimated Server Metrics]\n"
            "Requests/sec:\t\t500.00\n"
            "Avg Req Time:\t\t4ms\n"
            "\n");
}

class ResultReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("qx_result_report_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ResultReportTest, GoldenFileFromFixedTotals) {
  const loader::LoadStats totals = FixedTotals();
  RunFigures f;
  f.timestamp = "2026-01-01T00:00:00Z";
  f.concurrency = 2;
  f.wall = seconds(2);
  f.totals = &totals;
  f.avg_request = milliseconds(4);
  f.latency = latency::Summarize(kTwoSamples, 2, seconds(1));
  f.client_qps = 5;
  f.server_qps = 500;
  const std::string path = (dir_ / "result.json").string();
  { std::ofstream(path) << "an older, longer file that must be replaced completely"; }
  ASSERT_THAT(writeResultReport(path, f), IsOk());
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({
  "timestamp": "2026-01-01T00:00:00Z",
  "duration_s": 2,
  "concurrency": 2,
  "requests": 10,
  "num_errors": 1,
  "assert_invalid": 1,
  "assert_skipped": 0,
  "qps": 5,
  "sent_bytes": 1536,
  "recv_bytes": 3072,
  "avg_request_ms": 4,
  "status_code": {
    "0": 1,
    "200": 9
  },
  "latency_ms": {
    "avg": 2,
    "cumulative": 4,
    "hmean": 1.5,
    "max": 3,
    "min": 1,
    "p50": 3,
    "p75": 3,
    "p95": 3,
    "p99": 3,
    "p999": 3,
    "stddev": 1
  },
  "latency_samples": 2,
  "estimated_server_qps": 500,
  "estimated_server_avg_ms": 4
})");

  // A figure without a finite value is refused and nothing is written.
  f.server_qps = std::numeric_limits<double>::infinity();
  const std::string other = (dir_ / "inf.json").string();
  EXPECT_TRUE(writeResultReport(other, f));
  EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace qx::main
