// Load driver of the client benchmark: C tasks share one Client and send keep-alive GETs to
// one URL for D seconds on T processor threads, then the totals are printed:
//
//   http_client_load URL CONCURRENCY THREADS SECONDS [NETPOLLER]
//   requests=N errors=E bytes=B seconds=S rps=R
//
// NETPOLLER is auto (the default), epoll or io_uring.
//
// Every response must have status 200; others count as errors.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "framework/lib/http/client.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s URL CONCURRENCY THREADS SECONDS [NETPOLLER]\n", argv[0]);
    return 2;
  }
  if (argc == 6) {
    std::optional<qx::runtime::Netpoller> which = qx::runtime::ParseNetpoller(argv[5]);
    if (!which) {
      std::fprintf(stderr, "unknown netpoller %s\n", argv[5]);
      return 2;
    }
    qx::runtime::SetNetpoller(*which);
  }
  const std::string url = argv[1];
  const int conc = std::atoi(argv[2]);
  const int threads = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  if (conc <= 0 || threads <= 0 || seconds <= 0) {
    std::fprintf(stderr, "bad arguments\n");
    return 2;
  }
  qx::runtime::SetProcessors(threads);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> requests{0}, errors{0}, bytes{0};
  std::string first_error;
  std::atomic<bool> have_error{false};
  const auto start = std::chrono::steady_clock::now();
  qx::runtime::Run([&] {
    qx::http::Client client;
    client.MaxConnsPerHost = conc;
    qx::runtime::WaitGroup wg;
    for (int i = 0; i < conc; ++i) {
      wg.Add(1);
      qx::runtime::Spawn([&] {
        qx::http::Request req;
        qx::http::Response resp;
        int64_t n = 0, e = 0, b = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          // As the load generator does: a reset request built anew for every exchange.
          req.Reset();
          req.SetRequestURI(url);
          qx::Error err = client.Do(req, resp);
          if (err || resp.StatusCode() != 200) {
            ++e;
            if (err && !have_error.exchange(true)) first_error = std::string(err.Message());
            continue;
          }
          ++n;
          b += resp.GetResponseLength();
        }
        requests += n;
        errors += e;
        bytes += b;
        wg.Done();
      });
    }
    qx::runtime::Sleep(
        std::chrono::duration_cast<qx::runtime::Duration>(std::chrono::duration<double>(seconds)));
    stop = true;
    wg.Wait();
  });
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("requests=%lld errors=%lld bytes=%lld seconds=%.3f rps=%.0f\n",
              static_cast<long long>(requests.load()), static_cast<long long>(errors.load()),
              static_cast<long long>(bytes.load()), elapsed, requests.load() / elapsed);
  if (have_error) std::fprintf(stderr, "first error: %s\n", first_error.c_str());
  return 0;
}
