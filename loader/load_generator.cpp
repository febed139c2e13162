#include "loader/load_generator.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "domain/tables.h"
#include "framework/core/errors/errors.h"
#include "framework/core/rate/registry.h"
#include "framework/core/util/mapstr.h"
#include "framework/lib/http/dialer.h"
#include "loader/redact.h"
#include "loader/request_build.h"
#include "loader/send.h"
#include "platform/log/log.h"
#include "platform/net/tls.h"
#include "platform/runtime/blocking.h"
#include "platform/runtime/runtime.h"

namespace qx::loader {
namespace {

using std::chrono::seconds;

// A timeout option in seconds as a time limit, no longer than the longest wait.
runtime::Duration Limit(int64_t s) { return seconds(std::min(s, kLongestWaitSeconds)); }

// What one loop of sendings reuses: a request and a response of the loader's pool, given back
// when the loop ends on every way out, the request builder and the sender.
struct Exchange {
  Exchange(http::Client& client, const domain::RunnerConfig& runner,
           const GeneratorSettings& settings, const RunStop& stop,
           const RequestBuilder::FixedURLs* fixed = nullptr)
      : pool(domain::LoaderPool()),
        req(pool.AcquireRequest()),
        resp(pool.AcquireResponse()),
        builder(settings.compress, fixed),
        sender(client, runner,
               settings.timeout_s >= 1 ? Limit(settings.timeout_s) : runtime::Duration(0), &stop) {}
  ~Exchange() {
    pool.ReleaseResponse(std::move(resp));
    pool.ReleaseRequest(std::move(req));
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  http::RequestResponsePool& pool;
  std::unique_ptr<http::Request> req;
  std::unique_ptr<http::Response> resp;
  RequestBuilder builder;
  Sender sender;
};

// What one worker keeps for its whole run.
struct WorkerState {
  WorkerState(http::Client& client, const domain::RunnerConfig& runner,
              const GeneratorSettings& settings, const RunStop& stop,
              const RequestBuilder::FixedURLs* fixed)
      : ex(client, runner, settings, stop, fixed) {}
  LoadStats stats;
  util::MapStr ctx;
  Exchange ex;
};

// How far past the duration a worker waiting for the rate wakes to find it passed.
constexpr auto kPastDuration = std::chrono::milliseconds(1);
// The grid the wake-ups of workers waiting for the rate are rounded up to.
constexpr auto kRateWakeStep = std::chrono::milliseconds(10);

int64_t Inherit(int64_t v, int64_t timeout) { return v > 0 ? v : timeout; }

// True when a round over the items can neither send nor pause, so repeating it would only
// spin until the duration ends.
bool IdleRounds(const domain::LoaderConfig& set, int64_t share) {
  const bool any_work = std::any_of(set.requests.begin(), set.requests.end(), [](const auto& it) {
    return it.request.has_value() || (it.sleep && it.sleep->sleep_in_milli_seconds > 0);
  });
  if (any_work || set.runner.total_rounds > 0) return false;
  // Items without work still use up a share; only an unlimited worker, or one with nothing
  // to start, would spin.
  return set.requests.empty() || share <= 0 || set.runner.benchmark_only;
}

// The largest header block (or trailer) the run's client reads: blocks of many KiB are
// ordinary (cookies, security policies, tracing). Named in the README.
constexpr int kReadBufferLimit = 1 << 20;

// How often a prompt waiting for its line looks whether the run was interrupted.
constexpr int kPromptPollMillis = 50;

// Reads one line (up to and including a newline, or to the end of input) on a helper thread,
// or less once the run is interrupted: a read of standard input cannot be cut short, so the
// thread waits for input a short while at a time and reads only what is there.
void ReadLine(int fd, const RunStop& stop) {
  runtime::Blocking([fd, &stop] {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    char c = 0;
    while (!stop.Interrupted()) {
      const int ready = ::poll(&p, 1, kPromptPollMillis);
      if (ready < 0 && errno != EINTR) return;
      if (ready <= 0) continue;
      const ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0 || c == '\n') return;
    }
  });
}

}  // namespace

LoadGenerator::LoadGenerator(const GeneratorSettings& settings,
                             runtime::Chan<LoadStats> stats_queue)
    : settings_(settings),
      stats_queue_(std::move(stats_queue)),
      client_(std::make_shared<http::Client>()) {
  http::Client& c = *client_;
  c.MaxConnsPerHost = static_cast<int>(std::clamp<int64_t>(settings.workers, 0, 1 << 30));
  c.Name = settings.user_agent;
  c.DisableHeaderNamesNormalizing = settings.disable_header_names_normalizing;
  auto tls = std::make_shared<net::TLSConfig>();
  tls->verify = !settings.skip_insecure_verify;
  // A server that closes its connections makes every request a handshake; resuming the last
  // session saves the key exchange and the certificate's parse, which would otherwise cost the
  // run more than the exchange it measures.
  tls->session_cache = std::make_shared<net::TLSSessionCache>();
  c.TLSConfig = std::move(tls);
  const int64_t read_s = Inherit(settings.read_timeout_s, settings.timeout_s);
  const int64_t write_s = Inherit(settings.write_timeout_s, settings.timeout_s);
  int64_t dial_s = Inherit(settings.dial_timeout_s, settings.timeout_s);
  // The request timeout bounds the whole exchange, its dial included: a longer dial would let
  // a request outlast it.
  if (settings.timeout_s >= 1 && dial_s > settings.timeout_s) dial_s = settings.timeout_s;
  if (read_s > 0) c.ReadTimeout = Limit(read_s);
  if (write_s > 0) c.WriteTimeout = Limit(write_s);
  // Every request the server receives must be one the run counts, under its budget and its
  // rate: each exchange is one attempt, and a failed one is not sent again behind the count,
  // whatever its method. One exception, the keep-alive close race: a server may close a
  // connection that lay idle for its timeout just as the next request goes out on it, before
  // reading it. A GET, HEAD or PUT that meets that end (or a reset) on a reused connection
  // before any byte of its answer is sent once more on a new connection, still counted once;
  // a timeout, a fresh connection and any other method stay one attempt. A kept-alive
  // connection on which the server's end came while it lay idle is replaced before the
  // request goes out on it.
  c.MaxIdemponentCallAttempts = 1;
  c.resend_on_idle_close = true;
  // Header blocks of a few KiB (cookies, security policies, tracing) are ordinary: the
  // reader starts at its usual size and grows only for a block that does not fit.
  c.read_buffer_limit = kReadBufferLimit;
  // Every dial goes through the run's stop, which can close the connections at once. The
  // client hands the dial an address with its port.
  http::DialFunc dial = [](std::string_view addr) { return http::Dial(addr); };
  if (dial_s > 0) {
    dial = [timeout = Limit(dial_s)](std::string_view addr) {
      return http::DialDualStackTimeout(addr, timeout);
    };
  }
  // A worker that has dialed lets the workers queued behind it dial before its exchange goes
  // on: when thousands start at once, the first ones' exchanges would otherwise hold up the
  // dials of the rest on their processor, and the run would reach its number of connections
  // late (a redial later in the run finds few tasks queued, and goes on almost at once).
  c.Dial = [tracked = stop_.Tracked(std::move(dial))](std::string_view addr) {
    Result<std::unique_ptr<net::Conn>> conn = tracked(addr);
    if (conn.has_value()) runtime::Yield();
    return conn;
  };
}

Error LoadGenerator::Failure() const {
  std::lock_guard<std::mutex> lock(failure_mu_);
  return failure_;
}

void LoadGenerator::Fail(const Error& err) {
  {
    std::lock_guard<std::mutex> lock(failure_mu_);
    if (!failure_) failure_ = err;
  }
  // The run has failed: what the other workers have in flight no longer matters.
  stop_.CancelExchanges();
}

bool LoadGenerator::DurationPassed(runtime::Time run_start) const {
  const double elapsed = std::chrono::duration<double>(runtime::Now() - run_start).count();
  return elapsed > static_cast<double>(settings_.duration_s);
}

runtime::Time LoadGenerator::DurationEnd(runtime::Time run_start) const {
  const int64_t d = std::max<int64_t>(settings_.duration_s, 0);
  const int64_t room =
      std::chrono::duration_cast<seconds>(runtime::Time::max() - run_start).count();
  return d >= room ? runtime::Time::max() : run_start + seconds(d);
}

bool LoadGenerator::RoundMayStart(runtime::Time run_start, int64_t rounds,
                                  int64_t total_rounds) const {
  if (DurationPassed(run_start) || stop_.Interrupted()) return false;
  return total_rounds <= 0 || rounds < total_rounds;
}

bool LoadGenerator::WaitForRate(rate::Limiter& limiter, runtime::Time run_start) {
  const int64_t asked = rate::Limiter::NowNanos();
  const int64_t due = limiter.ReserveAt(asked);
  if (due <= asked) return true;
  // Asleep until the reserved token is due, not polling for one. The wake-up is rounded up to
  // a grid shared by every worker, so the workers whose tokens fall due within one step wake
  // together (one wake-up of their processor, one batch of writes), as when they polled every
  // step, without the wake-ups that found no token. The duration's end (DurationPassed holds
  // just past it) and an interrupt wake the worker sooner, and the token goes back.
  const runtime::Time token = due == rate::Limiter::kNever
                                  ? runtime::Time::max()
                                  : runtime::Time(std::chrono::nanoseconds(due));
  const int64_t step = std::chrono::nanoseconds(kRateWakeStep).count();
  const runtime::Time wake =
      due > rate::Limiter::kNever - step
          ? runtime::Time::max()
          : runtime::Time(std::chrono::nanoseconds((due + step - 1) / step * step));
  const runtime::Time duration_end = DurationEnd(run_start);
  const runtime::Time end = duration_end >= runtime::Time::max() - kPastDuration
                                ? runtime::Time::max()
                                : duration_end + kPastDuration;
  for (;;) {
    if (stop_.WaitInterrupt(std::min(wake, end))) break;
    if (DurationPassed(run_start)) break;
    if (runtime::Now() >= token) return true;
  }
  limiter.CancelAt(due, rate::Limiter::NowNanos());
  return false;
}

void LoadGenerator::Run(const domain::LoaderConfig& set, int64_t share, latency::Collector* samples,
                        runtime::Time run_start) {
  const domain::RunnerConfig& runner = set.runner;
  rate::Limiter* limiter = nullptr;
  if (settings_.rate > 0 && !runner.benchmark_only) {
    const int r = static_cast<int>(std::min<int64_t>(settings_.rate, 1 << 30));
    limiter = &rate::GetRateLimiter("quorlix", "requests", r, std::max(1, r), seconds(1));
  }
  // The worker's records live on the heap, not in this frame: what a worker's deepest call
  // (a send down to the netpoller's park) touches of its stack then stays within one page.
  // The set's fixed URLs are parsed once, by the first worker, for all of them.
  std::call_once(fixed_once_, [&] { fixed_urls_ = RequestBuilder::ParseFixedURLs(set); });
  auto state = std::make_unique<WorkerState>(*client_, runner, settings_, stop_, &fixed_urls_);
  LoadStats& stats = state->stats;
  util::MapStr& ctx = state->ctx;
  Exchange& ex = state->ex;

  if (IdleRounds(set, share)) {
    stop_.WaitInterrupt(DurationEnd(run_start));
  } else {
    int64_t rounds = 0;
    int64_t started = 0;
    bool done = false;
    while (!done && RoundMayStart(run_start, rounds, runner.total_rounds)) {
      ++rounds;
      for (size_t i = 0; i < set.requests.size(); ++i) {
        const domain::RequestItem& item = set.requests[i];
        if (!runner.benchmark_only) {
          if (share > 0 && started >= share) {
            done = true;
            break;
          }
          if (limiter != nullptr && !WaitForRate(*limiter, run_start)) {
            done = true;
            break;
          }
          ++started;
        }
        if (Error err = ex.builder.Prepare(item, runner, ctx, *ex.req)) {
          Fail(err);
          done = true;
          break;
        }
        const SendResult r = ex.sender.Do(item, *ex.req, *ex.resp, ctx, stats, samples);
        if (log::DebugSwitch()) {
          log::Debugf("#%v,contine: %v, err:%v", i, r.continue_round, r.transport_error);
        }
        if (!r.continue_round) break;
      }
    }
  }
  stats_queue_.Send(std::move(stats));
}

void LoadGenerator::PromptToContinue(const Error& err) {
  log::Infof(
      "requests seems failed to process, err: %v, are you sure to continue?\nPress `Ctrl+C` "
      "to skip or press 'Enter' to continue...",
      err);
  ReadLine(settings_.prompt_fd, stop_);
}

Result<LoadStats> LoadGenerator::Warmup(const domain::LoaderConfig& set) {
  log::Infof("warmup started");
  const domain::RunnerConfig& runner = set.runner;
  LoadStats stats;
  util::MapStr ctx;
  Exchange ex(*client_, runner, settings_, stop_);
  Error failure;
  for (size_t i = 0; i < set.requests.size(); ++i) {
    const domain::RequestItem& item = set.requests[i];
    // An interrupt (Ctrl+C at the prompt among them) ends the warmup: nothing more is sent.
    if (stop_.Interrupted()) break;
    if (Error err = ex.builder.Prepare(item, runner, ctx, *ex.req)) {
      failure = err;
      break;
    }
    // An item without a request only pauses: there is no request of its own to check.
    if (item.request && ex.req->Host().empty()) {
      log::Errorf("invalid request: %v", MaskHeaderBlock(ex.req->String()));
      // The text form above is only the write error: name the item and the URL as written.
      log::Errorf(
          "request %d (%s %q) has no host: give its URL a scheme and a host, or the runner a "
          "default_endpoint",
          i + 1, item.request->method, MaskURL(item.request->url));
      failure = errors::New("invalid request");
      break;
    }
    const SendResult r = ex.sender.Do(item, *ex.req, *ex.resp, ctx, stats, nullptr);
    // Stopped while the item was sent (its exchange cut short by the stop): nobody is asked
    // whether to go on.
    if (stop_.Interrupted()) break;
    for (const auto& [code, n] : stats.StatusCode) {
      const auto& valid = runner.valid_status_codes_during_warmup;
      const bool good =
          (!valid.empty() && std::find(valid.begin(), valid.end(), code) != valid.end()) ||
          (code != 0 && code < 400 && !r.transport_error);
      if (!good) {
        PromptToContinue(r.transport_error);
        break;
      }
    }
    if (!r.continue_round) break;
  }
  if (failure) return failure;
  log::Infof("warmup finished");
  return stats;
}

}  // namespace qx::loader
