// The metrics path of one request through the facade, as the load generator calls it: a
// Timing and two Increments (stats::Timing, stats::Increment) with the statsd module started
// and registered as the one provider. Measured on 1 and 8 threads at once, with allocations
// per iteration. The module's interval is an hour, so the collector never flushes during the
// measurement and the process-wide allocation counter sees the callers alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "bench/alloc/alloc_count.h"
#include "framework/core/stats/stats.h"
#include "framework/plugins/stats_statsd/statsd_module.h"
#include "platform/net/udp.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"

namespace {

using qx::stats_statsd::StatsDConfig;
using qx::stats_statsd::StatsDModule;

// A runtime on a thread of its own carrying the module's collector and a UDP listener.
class StartedModule {
 public:
  StartedModule() {
    thread_ = std::thread([this] {
      qx::runtime::SetProcessors(2);
      qx::runtime::Run([this] {
        auto in = qx::net::ListenUDP("127.0.0.1:0");
        if (!in) return ready_.Set();
        auto module = std::make_shared<StatsDModule>();
        StatsDConfig cfg;
        cfg.enabled = true;
        cfg.host = "127.0.0.1";
        cfg.port = (*in)->LocalAddr().port();
        cfg.interval_in_seconds = 3600;
        ok_ = !module->StartWith(cfg);
        ready_.Set();
        stop_.Wait();
        qx::IgnoreError(module->Stop());  // the benchmark has ended; nothing waits for it
      });
    });
    ready_.Wait();
  }
  ~StartedModule() {
    stop_.Set();
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  std::thread thread_;
  qx::runtime::Event ready_, stop_;
  bool ok_ = false;
};

StartedModule& TheModule() {
  static StartedModule m;
  return m;
}

void BM_FacadeRequestMetrics(benchmark::State& state) {
  if (!TheModule().ok()) {
    state.SkipWithError("the statsd module did not start");
    return;
  }
  // Warm-up: the thread's table holds its three names before the count starts.
  qx::stats::Timing("request", "duration", 1);
  qx::stats::Increment("request", {"total"});
  qx::stats::Increment("request", {"200"});
  const qx::bench::AllocScope allocs;
  int64_t t = 0;
  for (auto _ : state) {
    qx::stats::Timing("request", "duration", ++t & 1023);
    qx::stats::Increment("request", {"total"});
    qx::stats::Increment("request", {"200"});
  }
  if (state.thread_index() == 0) allocs.Report(state, "allocs/iter");
  state.SetItemsProcessed(state.iterations() * 3);  // facade calls
}
BENCHMARK(BM_FacadeRequestMetrics)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
