// The metrics path of one request as the load generator takes it: a Timing and two
// Increments into the statsd buffer, the metric name joined from category and key on the
// way, as the statsd metrics provider does. Measured on 1 and 8 threads at once (per-thread
// tables: the items per second should grow with the threads), with allocations per
// iteration. The collector runs meanwhile but its interval is long, so that the allocation
// counter (which counts the whole process) sees the callers alone; flushing is the
// collector's work and is measured by the buffer's tests, not here.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "bench/alloc/alloc_count.h"
#include "framework/lib/statsd/buffer.h"
#include "platform/net/udp.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"

namespace {

using qx::statsd::StatsdBuffer;
using qx::statsd::StatsdClient;

// A runtime on a thread of its own carrying the buffer's collector and the listener.
class Collector {
 public:
  Collector() {
    thread_ = std::thread([this] {
      qx::runtime::SetProcessors(2);
      qx::runtime::Run([this] {
        auto in = qx::net::ListenUDP("127.0.0.1:0");
        if (!in) return;
        auto client = std::make_shared<StatsdClient>((*in)->LocalAddr().ToString(), "app.");
        (void)client->CreateSocket();
        StatsdBuffer buffer(std::chrono::hours(1), 100, client);
        buffer_ = &buffer;
        qx::runtime::Spawn([&in, this] {
          char buf[2048];
          while (!stop_.IsSet()) {
            (void)(*in)->SetReadDeadline(qx::runtime::Now() + std::chrono::milliseconds(100));
            (void)(*in)->Read(buf);
          }
        });
        ready_.Set();
        stop_.Wait();
        (void)buffer.Close();
        buffer_ = nullptr;
      });
    });
    ready_.Wait();
  }
  ~Collector() {
    stop_.Set();
    thread_.join();
  }
  StatsdBuffer& buffer() { return *buffer_; }

 private:
  std::thread thread_;
  qx::runtime::Event ready_, stop_;
  StatsdBuffer* buffer_ = nullptr;
};

Collector& TheCollector() {
  static Collector c;
  return c;
}

// category "." key in the calling thread's scratch, as the provider joins a metric name.
std::string_view Join(std::string_view category, std::string_view key) {
  thread_local std::string scratch;
  scratch.assign(category).push_back('.');
  scratch.append(key);
  return scratch;
}

void BM_RequestMetrics(benchmark::State& state) {
  StatsdBuffer& buffer = TheCollector().buffer();
  // Warm-up: the thread's table holds its three names before the count starts.
  buffer.Timing(Join("request", "duration"), 1);
  buffer.Incr(Join("request", "total"), 1);
  buffer.Incr(Join("request", "200"), 1);
  const qx::bench::AllocScope allocs;
  int64_t t = 0;
  for (auto _ : state) {
    buffer.Timing(Join("request", "duration"), ++t & 1023);
    buffer.Incr(Join("request", "total"), 1);
    buffer.Incr(Join("request", "200"), 1);
  }
  if (state.thread_index() == 0) allocs.Report(state, "allocs/iter");
  state.SetItemsProcessed(state.iterations() * 3);  // calls
}
BENCHMARK(BM_RequestMetrics)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
