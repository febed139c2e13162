// RunStop: how one load run stops its workers: the interrupt, which lets them end their round
// (no new round, pause or wait for the rate limiter), and the cancelling of the exchanges
// still in flight, for a worker that waits on a request without a timeout.
//
//   RunStop stop;
//   client.Dial = stop.Tracked(inner_dial);   // the run's client dials through the stop
//   stop.Interrupt();                          // workers end their round
//   stop.CancelExchanges();                    // connections closed, no new dial
//
// - Interrupt sets the flag (an atomic exchange, read atomically) and the events that wake a
//   worker pausing or waiting for the limiter. Later calls do nothing.
// - Tracked wraps a dial function: every connection it makes is known to the stop until the
//   client drops it. CancelExchanges closes each of them, so that a read or write waiting on
//   one fails at once (interrupting the run first, when it was not), and makes every later dial
//   through the wrapper fail with kErrExchangeCancelled (the client's retries end there too). An
//   exchange that fails once the exchanges were cancelled is the cancel's doing (Cancelled()).
// - CutExchanges does what CancelExchanges does, for a run whose time is up: an exchange begun
//   before it that fails (the server had not answered) then counts as a transport error, the
//   error given (CountedAs), where one that CancelExchanges cut short is no result. The first
//   of the two decides.
// - What the workers make of it: an interrupted worker starts no new round, pause or wait for
//   the rate limiter and ends after its round. An exchange cut short by CancelExchanges is not
//   counted (neither as a request nor as an error); one cut short by CutExchanges is a
//   transport error, CountedAs's error. Either way its round ends.
// - The connections outlive the stop in the client's pool; what they share with it is kept
//   alive by them.
// - Answers, which the end of the run waits on while they keep coming: every sending that
//   ends tells its time (Answered). The longest time told is kept from the start (LongestAnswer);
//   the sendings are counted only once WatchAnswers was called (Answers), so that until the
//   run's end a sending writes shared state only when it takes longer than any before it.
//
// Thread safety: every operation from any task or thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/lib/http/dialer.h"
#include "platform/base/error.h"
#include "platform/runtime/event.h"
#include "platform/runtime/per_processor.h"
#include "platform/runtime/time.h"

namespace qx::loader {

// A dial refused after the run's exchanges were cancelled.
extern const Error kErrExchangeCancelled;
// What an exchange still waiting for its answer at the end of the run's duration counts as.
extern const Error kErrNoAnswerInTime;
// What an exchange still waiting for its answer a while after the run was stopped counts as.
extern const Error kErrNoAnswerBeforeStop;

namespace detail {
struct TrackedConns;
}  // namespace detail

class RunStop {
 public:
  RunStop();
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;

  void Interrupt();
  bool Interrupted() const { return interrupted_.load(std::memory_order_acquire) != 0; }
  // Waits until the interrupt or the deadline: true when interrupted.
  bool WaitInterrupt(runtime::Time deadline) const { return events_->Local().Wait(deadline); }

  http::DialFunc Tracked(http::DialFunc dial);
  void CancelExchanges();
  void CutExchanges(const Error& counted_as);
  bool Cancelled() const;
  // After CutExchanges: its error for an exchange begun (at `start`) before it; else none.
  Error CountedAs(runtime::Time start) const;

  void Answered(runtime::Duration elapsed) const;
  void WatchAnswers() const { watching_.store(true, std::memory_order_relaxed); }
  uint64_t Answers() const { return answers_.load(std::memory_order_relaxed); }
  runtime::Duration LongestAnswer() const {
    return runtime::Duration(longest_ns_.load(std::memory_order_relaxed));
  }

 private:
  void Cancel(const Error& counted_as);

  std::atomic<int32_t> interrupted_{0};
  // The interrupt's event, one per processor thread: a worker waits on its own thread's, so
  // the waits of every rate step share no lock or list between threads; Interrupt sets all.
  // On the heap: a stop often lives in a task's frame.
  const std::unique_ptr<runtime::PerProcessor<runtime::Event>> events_ =
      std::make_unique<runtime::PerProcessor<runtime::Event>>();
  // What the workers tell of their answers; telling changes nothing the stop does.
  mutable std::atomic<bool> watching_{false};
  mutable std::atomic<uint64_t> answers_{0};
  mutable std::atomic<int64_t> longest_ns_{0};
  std::shared_ptr<detail::TrackedConns> conns_;
};

}  // namespace qx::loader
