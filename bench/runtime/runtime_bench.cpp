// Task runtime figures: the cost of reading the clock, task switch time, channel ping-pong
// between processors, and a loopback request/response loop over TCP from N tasks.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/net/tcp.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"

namespace {

using namespace std::chrono_literals;
namespace rt = qx::runtime;

// Reads until `want` bytes have arrived, into a buffer as large as a buffered reader's (so a
// read that comes back short shows the socket drained, as it does for real clients).
bool ReadMessage(qx::net::Conn& c, size_t want) {
  char buf[4096];
  size_t got = 0;
  while (got < want) {
    qx::Result<size_t> n = c.Read(buf);
    if (!n) return false;
    got += *n;
  }
  return true;
}

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The runtime's clock with no virtual clock installed, beside the bare system clock it reads:
// the difference is what the test seam costs production.
void BM_Now(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rt::Now());
}
BENCHMARK(BM_Now);

void BM_SteadyClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockNow);

// Two tasks on one processor yield to each other: each Yield is one switch away and one back.
void BM_TaskSwitch(benchmark::State& state) {
  rt::SetProcessors(1);
  rt::Run([&] {
    std::atomic<bool> stop{false};
    rt::Spawn([&] {
      while (!stop.load(std::memory_order_relaxed)) rt::Yield();
    });
    rt::Yield();  // let the partner start
    for (auto _ : state) rt::Yield();
    stop.store(true);
  });
  // Seconds per switch (printed with an SI prefix: "50n" is 50 ns).
  state.counters["per_switch"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TaskSwitch)->UseRealTime();

// A value goes to a task on the other processor and comes back: two cross-thread wake-ups
// per round trip.
void BM_ChanPingPong(benchmark::State& state) {
  rt::SetProcessors(2);
  rt::Run([&] {
    rt::Chan<int> ping, pong;
    rt::Spawn([ping, pong] {  // round-robin: the second task lands on processor 1
      while (std::optional<int> v = ping.Recv()) pong.Send(*v);
    });
    for (auto _ : state) {
      ping.Send(1);
      benchmark::DoNotOptimize(pong.Recv());
    }
    ping.Close();
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChanPingPong)->UseRealTime();

// N client tasks each send a 64-byte request over their own kept-alive loopback connection
// and read the 128-byte answer, for one second; the server side runs in the same process.
void BM_TCPRequestResponse(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  rt::SetProcessors(static_cast<int>(state.range(1)));
  const std::string request(64, 'q');
  const std::string response(128, 'r');
  int64_t total = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    rt::Run([&] {
      auto listener = qx::net::Listener::Listen("127.0.0.1:0");
      if (!listener) {
        state.SkipWithError("listen failed");
        return;
      }
      qx::net::Listener* l = listener->get();
      rt::Spawn([&, l] {
        for (;;) {
          auto c = l->Accept();
          if (!c) return;
          std::shared_ptr<qx::net::TCPConn> conn(std::move(*c));
          rt::Spawn([&, conn] {
            for (;;) {
              if (!ReadMessage(*conn, 64)) return;
              if (!conn->Write(std::string_view(response))) return;
            }
          });
        }
      });
      std::atomic<bool> stop{false};
      std::atomic<int64_t> done{0};
      rt::WaitGroup wg;
      std::string addr = l->LocalAddr().ToString();
      for (int i = 0; i < clients; ++i) {
        wg.Add();
        rt::Spawn([&] {
          auto c = qx::net::DialTCP(addr, {});
          if (c) {
            int64_t n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
              if (!(*c)->Write(std::string_view(request))) break;
              if (!ReadMessage(**c, 128)) break;
              ++n;
            }
            done.fetch_add(n);
          }
          wg.Done();
        });
      }
      rt::Sleep(100ms);  // warm up
      int64_t start_done = done.load();
      double cpu0 = CpuSeconds();
      rt::Time t0 = rt::Now();
      rt::Sleep(1s);
      stop.store(true);
      wg.Wait();
      wall = std::chrono::duration<double>(rt::Now() - t0).count();
      cpu = CpuSeconds() - cpu0;
      total = done.load() - start_done;
      (void)l->Close();  // the run is over: nothing waits on the listener
    });
  }
  state.counters["req_per_s"] = static_cast<double>(total) / wall;
  state.counters["req_per_cpu_s"] = static_cast<double>(total) / cpu;
}
BENCHMARK(BM_TCPRequestResponse)
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({64, 2})
    ->Args({256, 4})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
