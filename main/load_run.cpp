#include "main/load_run.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <new>
#include <vector>

#include "domain/time_layout.h"
#include "framework/core/errors/errors.h"
#include "loader/load_generator.h"
#include "main/report.h"
#include "main/result_report.h"
#include "platform/latency/collector.h"
#include "platform/log/log.h"
#include "platform/process/limits.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/signal_hub.h"
#include "platform/runtime/time.h"
#include "platform/runtime/wait_group.h"

namespace qx::main {
namespace {

constexpr int64_t kDefaultSampleSize = 10000;
// Descriptors the process holds beside its workers' connections (standard streams, log
// files, the processors' rings and wake-ups, resolver sockets).
constexpr int64_t kSpareFiles = 256;
// Slots of the queue on which the workers send their records.
constexpr size_t kStatsQueueRoom = 64;

// How long the workers have after an interrupt, or after the end of the duration, to end their
// round by themselves before the exchanges still in flight are cancelled; well inside the
// shell's grace (kRunEndGrace).
constexpr std::chrono::seconds kRoundEndGrace{1};

// The run's signal subscription: a task turns the first SIGINT or SIGTERM into an interrupt
// of the run (RunStop); a second one into the cancel of the exchanges in flight (not counted),
// or, when the round-end grace passes first, their cut: an exchange still without its answer
// then counts as a transport error, so that a server that never answers does not pass a run
// stopped by a signal (a `timeout` around the program) as having had no requests.
class InterruptWatch {
 public:
  explicit InterruptWatch(loader::RunStop& stop) : sig_(1) {
    runtime::Subscribe(sig_, {SIGINT, SIGTERM});
    done_.Add(1);
    runtime::Spawn([this, &stop] {
      if (sig_.Recv()) {
        stop.Interrupt();
        Result<int> again = sig_.Recv(runtime::Now() + kRoundEndGrace);
        // Closed: the run ended within the grace.
        if (again.has_value()) {
          stop.CancelExchanges();
        } else if (again.error() != runtime::kErrChanClosed) {
          stop.CutExchanges(loader::kErrNoAnswerBeforeStop);
        }
        while (sig_.Recv()) {
        }
      }
      done_.Done();
    });
  }
  ~InterruptWatch() {
    runtime::Unsubscribe(sig_);
    sig_.Close();
    done_.Wait();
  }

 private:
  runtime::Chan<int> sig_;
  runtime::WaitGroup done_;
};

void Print(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

loader::GeneratorSettings Settings(const domain::LoaderConfig& set, const LoaderOptions& o,
                                   const RunEnv& env) {
  loader::GeneratorSettings s;
  s.duration_s = o.d;
  s.workers = o.c;
  s.rate = o.r;
  s.timeout_s = o.timeout;
  s.read_timeout_s = o.read_timeout;
  s.write_timeout_s = o.write_timeout;
  s.dial_timeout_s = o.dial_timeout;
  s.compress = o.compress;
  s.disable_header_names_normalizing = set.runner.disable_header_names_normalizing;
  s.skip_insecure_verify = set.runner.skip_insecure_verify;
  s.user_agent = env.user_agent;
  s.prompt_fd = env.prompt_fd;
  return s;
}

// The latency sample store of the run, or the error for a size the system cannot hold.
Result<std::unique_ptr<latency::Collector>> MakeSamples(const domain::RunnerConfig& runner) {
  try {
    return std::make_unique<latency::Collector>(static_cast<size_t>(runner.metric_sample_size));
  } catch (const std::bad_alloc&) {
    return errors::Errorf("metric_sample_size %d: the system cannot hold that many samples",
                          runner.metric_sample_size);
  }
}

// What every worker shares, held by the run so that each worker's function is small enough
// to live inside its task instead of on the heap.
struct WorkerShared {
  loader::LoadGenerator& gen;
  const domain::LoaderConfig& set;
  latency::Collector& samples;
  runtime::Time start;
};

// The workers that were started, and why the next one could not be.
struct Started {
  int64_t workers = 0;
  Error not_started;
};

// Starts up to `workers` workers, with `budget` requests among them (-1: no budget), until the
// run is interrupted or its duration has passed.
Started StartWorkers(const WorkerShared& shared, int64_t workers, int64_t budget) {
  Started out;
  loader::RunStop& stop = shared.gen.stop();
  for (int64_t i = 0; i < workers; ++i) {
    if (stop.Interrupted() || shared.gen.DurationPassed(shared.start)) break;
    // Shares in start order: the budget split evenly, the first ones taking the remainder.
    const int64_t share = budget >= 0 ? budget / workers + (i < budget % workers ? 1 : 0) : -1;
    try {
      runtime::Spawn(
          [&shared, share] { shared.gen.Run(shared.set, share, &shared.samples, shared.start); });
    } catch (const Panic& p) {
      // The system has no room for another task (its stack): the workers started so far are
      // stopped and collected, as they use this run's state, and the run fails.
      out.not_started =
          errors::Errorf("cannot start worker %d of %d: %s", out.workers + 1, workers, p.what());
      stop.CancelExchanges();
      break;
    }
    ++out.workers;
  }
  return out;
}

// Takes the record of each of the `workers` workers from the queue and adds them up.
//
// The end of the duration ends the run: no round starts after it, and a grace later a pause
// ends. Exchanges still in flight are waited for while answers keep coming: a slow server
// answers them in its time. Once no answer came for the grace, or for the longest answer
// time seen when that is longer (the server went silent, and waiting for it would hold the
// run for ever), an exchange with -timeout ends by it, as it always did, and one without a
// timeout is cut short and counts as a transport error.
loader::LoadStats CollectRecords(runtime::Chan<loader::LoadStats>& queue,
                                 const loader::LoadGenerator& gen, loader::RunStop& stop,
                                 runtime::Time start, int64_t workers, bool has_timeout) {
  loader::LoadStats totals;
  const runtime::Time duration_end = gen.DurationEnd(start);
  runtime::Time check = duration_end == runtime::Time::max() ? runtime::kNoDeadline : duration_end;
  bool past_end = false;
  uint64_t answers = 0;  // answers and ended workers seen at the last check
  for (int64_t i = 0; i < workers;) {
    Result<loader::LoadStats> record = queue.Recv(check);
    if (!record.has_value()) {
      if (record.error() != runtime::kErrTimeout) break;
      // Answers are counted from here on; benchmark_only takes no latency samples, so the
      // sendings tell them to the stop.
      if (!past_end) stop.WatchAnswers();
      const uint64_t now_answers = stop.Answers() + static_cast<uint64_t>(i);
      if (!past_end || now_answers != answers) {
        past_end = true;
        answers = now_answers;
        check = runtime::Now() + std::max<runtime::Duration>(kRoundEndGrace, stop.LongestAnswer());
        continue;
      }
      if (has_timeout) {
        stop.Interrupt();
      } else {
        stop.CutExchanges(loader::kErrNoAnswerInTime);
      }
      check = runtime::kNoDeadline;
      continue;
    }
    totals.Add(*record);
    ++i;
  }
  return totals;
}

// Prints the report of a run that counted requests and writes the result file when asked.
void Report(const domain::RunnerConfig& runner, const LoaderOptions& o, const RunEnv& env,
            const loader::LoadStats& totals, const latency::Collector& samples,
            runtime::Duration wall, int64_t workers) {
  const runtime::Duration avg_worker = totals.TotDuration / workers;
  const runtime::Duration avg_request = totals.TotDuration / totals.NumRequests;
  const std::vector<int64_t> sorted = samples.Sorted();
  const latency::Summary summary = latency::Summarize(sorted, samples.Events(), wall);
  const std::vector<latency::Bin> bins = latency::Histogram(sorted, 10);

  log::Flush();
  const ReportFlags flags{.benchmark_only = runner.benchmark_only,
                          .no_size_stats = runner.no_size_stats,
                          .no_stats = runner.no_stats,
                          .assert_error = runner.assert_error,
                          .assert_invalid = runner.assert_invalid};
  Print(env.out,
        ReportText(ReportFigures{totals, flags, wall, avg_worker, avg_request, summary, bins}));

  if (!o.result_file.empty()) {
    RunFigures fig;
    // The one reading of the wall clock in a run: the result file's time of writing.
    fig.timestamp = LocalTimestamp(runtime::WallNow());
    fig.concurrency = workers;
    fig.wall = wall;
    fig.totals = &totals;
    fig.avg_request = avg_request;
    fig.latency = summary;
    fig.client_qps = PerSecond(static_cast<double>(totals.NumRequests), wall);
    fig.server_qps = PerSecond(static_cast<double>(totals.NumRequests), avg_worker);
    if (Error err = writeResultReport(o.result_file, fig)) {
      log::Errorf("failed to write result file %s: %v", o.result_file, err);
    } else {
      Print(env.out, format::Sprintf("result file written: %s\n", o.result_file));
    }
  }
  log::Flush();
}

}  // namespace

const Error kErrRunStopped = NewError("the run was stopped before it began");

std::string LocalTimestamp(std::chrono::system_clock::time_point t) {
  return domain::FormatLayout(std::chrono::time_point_cast<std::chrono::seconds>(t),
                              domain::Zone::Local(), "2006-01-02T15:04:05Z07:00");
}

int ExitCode(const domain::RunnerConfig& runner, const std::optional<loader::LoadStats>& totals) {
  if (!totals) return 0;
  if (runner.assert_invalid && totals->NumAssertInvalid > 0) return 1;
  if (runner.assert_error && totals->NumErrs > 0) return 2;
  return 0;
}

Result<std::optional<loader::LoadStats>> startLoader(domain::LoaderConfig& set,
                                                     const LoaderOptions& o, const RunEnv& env) {
  domain::RunnerConfig& runner = set.runner;
  if (runner.metric_sample_size < 1) runner.metric_sample_size = kDefaultSampleSize;
  if (o.total_rounds > 0) runner.total_rounds = o.total_rounds;

  // Each worker sends its record once, at its end, while this task takes them as they come: a
  // few slots spare most finishing workers a wait, and the slots, made at once, cost no memory
  // in proportion to the workers (a worker that finds them taken waits for its turn).
  runtime::Chan<loader::LoadStats> queue(kStatsQueueRoom);
  QX_ASSIGN_OR_RETURN(std::unique_ptr<latency::Collector> kept, MakeSamples(runner));
  latency::Collector& samples = *kept;
  loader::LoadGenerator gen(Settings(set, o, env), queue);
  loader::RunStop& stop = gen.stop();
  InterruptWatch watch(stop);
  // A signal from here on reaches the watch; one before it, only `stopped`.
  if (env.stopped && env.stopped()) return kErrRunStopped;

  int64_t remaining = o.l;
  loader::LoadStats warm;
  if (!runner.no_warm) {
    Result<loader::LoadStats> counted = gen.Warmup(set);
    if (stop.Interrupted()) return kErrRunStopped;
    if (!counted.has_value()) return counted.error();
    warm = std::move(*counted);
    remaining -= warm.NumRequests;
  }
  if (o.l >= 0 && remaining < 1) {
    log::Warnf("No request to execute, exit now\n");
    log::Flush();
    // No report, but a failed assertion or a transport error of the warmup still decides the
    // exit code: `-l 1` must not pass a request that failed.
    return std::optional<loader::LoadStats>(std::move(warm));
  }

  int64_t workers = std::max<int64_t>(o.c, 0);
  if (o.l >= 0) workers = std::min(workers, remaining);
  // Every worker keeps a connection open: make room for them where the hard limit allows.
  Result<uint64_t> files =
      process::RaiseOpenFilesLimit(static_cast<uint64_t>(workers + kSpareFiles));
  if (!files) log::Debugf("%v", files.error());
  // The duration counts from here for every worker, however long starting them takes; once
  // it has passed (or the run was interrupted) no more workers start.
  const runtime::Time start = runtime::Now();
  const WorkerShared shared{gen, set, samples, start};
  const Started started = StartWorkers(shared, workers, o.l >= 0 ? remaining : -1);
  workers = started.workers;
  loader::LoadStats totals = CollectRecords(queue, gen, stop, start, workers, o.timeout >= 1);
  // The workers are done: their idle connections would hold a descriptor each until they
  // expire, while the result and sequence files still need some, however many the run used.
  gen.client().CloseIdleConnections();
  if (started.not_started) return started.not_started;
  if (Error failure = gen.Failure()) return failure;
  if (workers == 0 && stop.Interrupted()) return kErrRunStopped;

  if (totals.NumRequests == 0) {
    log::Errorf("Error: No statistics collected / no requests found");
    log::Flush();
    // With no_stats nothing is counted, but what decides the exit code still is.
    if (runner.no_stats) return std::optional<loader::LoadStats>(std::move(totals));
    return std::optional<loader::LoadStats>();
  }

  Report(runner, o, env, totals, samples, runtime::Now() - start, workers);
  return std::optional<loader::LoadStats>(std::move(totals));
}

}  // namespace qx::main
