// LoadGenerator: the workers of one load run, their shared HTTP client, the warmup and the
// worker loop under a duration, a number of rounds, a request budget, a rate limit and an
// interrupt.
//
//   LoadGenerator gen(settings, stats_queue);     // builds the run's Client
//   QX_ASSIGN_OR_RETURN(LoadStats warm, gen.Warmup(set));
//   const runtime::Time start = runtime::Now();
//   runtime::Spawn([&] { gen.Run(set, share, &samples, start); });   // one task per worker
//   gen.stop().Interrupt();                        // workers stop before their next round
//   gen.stop().CancelExchanges();                  // and the exchanges in flight end
//
// A worker repeats rounds over the items while the seconds since the run started its workers
// (`run_start`, the same for every worker however long they took to start) are not more than
// `duration_s`, no interrupt was seen and, when `total_rounds` is positive, fewer rounds have
// started. Unless `benchmark_only`: before each item the worker ends once it has started
// `share` items (share > 0; -1 is no limit), and with `rate` positive it waits for the shared
// limiter ("quorlix"/"requests", rate per second, burst max(1, rate)): it reserves the next
// token and sleeps until that is due, so it starts no sooner than its token; that wait ends
// the worker, without sending (the token given back), once the duration has passed or the run
// is interrupted. An item that asks to stop ends the round. A request set that can send nothing and
// pause never (no items, or none with a request or a pause) would only spin: such a worker waits
// for the duration or the interrupt instead, with the same result (nothing counted). At its end a
// worker sends its LoadStats on the queue, exactly once, and gives its request and response
// back to the pool.
//
// A request that cannot be built (an unparsable URL, a variable without what it needs) is a
// run failure: the first such error is kept (Failure), the run is interrupted and the worker
// ends. The warmup gives it as its error, as it gives "invalid request" for a request of the
// warmup without a host (items without a request are not checked).
//
// Stopping: the workers and the run's client obey the generator's RunStop (stop()); what an
// interrupt, a cancel and a cut do to a round and how its exchanges count is told there
// (run_stop.h).
//
// The client: one per run, kept alive by the cleaner tasks it starts after the generator is
// gone. Connections per host: `workers`; User-Agent `user_agent`; read and write timeouts and
// the dial timeout in seconds when positive (0 or less takes `timeout`); with a positive dial
// timeout a dual-stack dial; TLS verified against the platform trust store unless
// `skip_insecure_verify`. Each exchange is one attempt, and a failed request is a transport
// error, with one exception: a GET, HEAD or PUT whose reused keep-alive connection the server
// ends or resets before any byte of the answer (not a timeout) is sent once more, on a newly
// dialed connection, while its timeout lasts; it is counted once. A header block or trailer
// may be up to 1 MiB; the reader grows past its 4 KiB only for a block that needs it.
//
// Thread safety: Run may run on many tasks at once; the stop from any task or thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "domain/config.h"
#include "framework/core/rate/limiter.h"
#include "framework/lib/http/client.h"
#include "loader/load_stats.h"
#include "loader/request_build.h"
#include "loader/run_stop.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/latency/collector.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/time.h"

namespace qx::loader {

struct GeneratorSettings {
  int64_t duration_s = 5;  // option d
  int64_t workers = 1;     // option c, as given
  int64_t rate = -1;       // option r; 0 or less: no limit
  int64_t timeout_s = 0;   // option timeout: the whole exchange when 1 or more
  int64_t read_timeout_s = 0;
  int64_t write_timeout_s = 0;
  int64_t dial_timeout_s = 3;  // each of the three: 0 or less inherits timeout_s; a dial
                               // never waits longer than timeout_s
  bool compress = false;
  bool disable_header_names_normalizing = false;
  bool skip_insecure_verify = false;
  std::string user_agent = "quorlix";
  // Where the warmup reads its answer line (standard input).
  int prompt_fd = 0;
};

class LoadGenerator {
 public:
  LoadGenerator(const GeneratorSettings& settings, runtime::Chan<LoadStats> stats_queue);
  LoadGenerator(const LoadGenerator&) = delete;
  LoadGenerator& operator=(const LoadGenerator&) = delete;

  // One worker (see above). `samples` may be null.
  void Run(const domain::LoaderConfig& set, int64_t share, latency::Collector* samples,
           runtime::Time run_start);

  // Every item once, in order, stopping after an item that asks to stop or once the run is
  // interrupted (which also ends the prompt's wait for its line at once, and shows no prompt
  // after an item during which it came); gives what it
  // counted (its requests, failed assertions and transport errors), or the run failure.
  Result<LoadStats> Warmup(const domain::LoaderConfig& set);

  // The run's stop (run_stop.h), which the workers and the run's client obey: the caller
  // interrupts the run, cancels or cuts its exchanges and reads its answers there.
  RunStop& stop() { return stop_; }
  const RunStop& stop() const { return stop_; }
  // True once the duration counted from run_start has passed.
  bool DurationPassed(runtime::Time run_start) const;
  // When the duration counted from run_start ends (Time::max() when beyond what a time holds).
  runtime::Time DurationEnd(runtime::Time run_start) const;

  // The first run failure of a worker, or none.
  Error Failure() const;

  http::Client& client() { return *client_; }
  const GeneratorSettings& settings() const { return settings_; }

  // Declared for the generator's interface; the workers end by themselves.
  void Stop() {}

 private:
  bool RoundMayStart(runtime::Time run_start, int64_t rounds, int64_t total_rounds) const;
  // Waits for the limiter's next event: false when the duration passed or the run was
  // interrupted first.
  bool WaitForRate(rate::Limiter& limiter, runtime::Time run_start);
  void Fail(const Error& err);
  void PromptToContinue(const Error& err);

  const GeneratorSettings settings_;
  runtime::Chan<LoadStats> stats_queue_;
  RunStop stop_;  // before the client, whose dial it wraps
  std::shared_ptr<http::Client> client_;
  mutable std::mutex failure_mu_;
  Error failure_;
  // The fixed URLs of the set of the first Run, which every worker's builder reads.
  std::once_flag fixed_once_;
  RequestBuilder::FixedURLs fixed_urls_;
};

}  // namespace qx::loader
