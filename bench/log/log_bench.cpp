// The cost of a log call to its caller: one filtered out by level, and one written to a
// rotating file by the logger's writer thread (the loop ends with a flush, so the figure
// covers writing too, not only queueing).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "bench/alloc/alloc_count.h"
#include "framework/core/logging/logger/receivers.h"
#include "framework/core/rotate/rotate_writer.h"
#include "platform/log/log.h"

namespace {

using namespace qx;

void BM_LogFilteredByLevel(benchmark::State& state) {
  log::SetLevel(log::Level::kInfo);
  const std::string host = "backend-7.example:8080";
  int64_t n = 0;
  bench::AllocScope allocs;
  for (auto _ : state) {
    log::Debugf("request %d to %s took %v", n++, host, 1.25);
    log::Trace("plain ", host, " ", n);
  }
  allocs.Report(state, "allocs/iter");
}
BENCHMARK(BM_LogFilteredByLevel);

void BM_LogWrittenToRotatingFile(benchmark::State& state) {
  std::string tmpl = std::filesystem::temp_directory_path() / "qx-log-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl.data());
  rotate::RotateOptions o;
  o.Filename = dir + "/quorlix.log";
  auto writer = std::make_shared<rotate::RotateWriter>(o);
  log::SetFormatter(nullptr);
  log::SetReceivers({logging::logger::NewFileReceiver(writer, log::Level::kInfo)});
  log::SetLevel(log::Level::kInfo);
  const std::string host = "backend-7.example:8080";
  int64_t n = 0;
  bench::AllocScope allocs;
  for (auto _ : state) {
    log::Infof("request %d to %s took %v", n++, host, 1.25);
  }
  log::Flush();
  allocs.Report(state, "allocs/iter");
  state.SetItemsProcessed(state.iterations());
  log::ClearReceivers();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LogWrittenToRotatingFile);

}  // namespace
