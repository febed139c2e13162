// The gateway process of a test: started in the test directory, probed until it accepts
// connections on all its addresses, stopped when the test ends.
//
//   Result<std::unique_ptr<Gateway>> gw =
//       RunGateway(cmd, {"127.0.0.1:2900"}, "/abs/test/dir", {"K=V", "SILENT_GREETINGS=1"});
//   if (!gw) ...                        // "can't start gateway, output: ..."; nothing left running
//   ... run the test ...
//   (*gw)->Stop();                      // SIGINT, up to 5 s for it to end, output logged
//   gw->reset();                        // kills what is left of its process group, reaps it
//
// Contract:
//   - The child runs `cmd -log debug` with exactly the given environment and the test
//     directory as its working directory; its standard output and standard error are
//     collected into one buffer (Output()), which keeps the last kGatewayOutputLimit bytes: a
//     gateway logs at debug level for as long as it runs, at whatever rate the load makes.
//   - Probing: up to `attempts` attempts, `pause` apart; an attempt tries the addresses in
//     order with TestPort and ends at the first that does not answer. Probing stops early when
//     the child could not be started or has ended with an error (a non-zero status or a
//     signal). A child that ends with status 0 may have handed its listeners to a descendant,
//     so probing goes on; whatever it left in its process group is stopped and killed with it
//     (process::Child's groups). Probing also ends, between attempts, once `stopping` (may be
//     empty) holds: the program is ending, and the gateway is given as it is, for the caller to
//     stop.
//   - The live gateway slot: from its start until it is stopped or destroyed, the child is the
//     process's live gateway (one slot; a later gateway takes it over). StopLiveGateway stops
//     whatever is in it, so every exit path of the program can leave no gateway behind.
//   - Concurrency: a Gateway belongs to the task that runs its test. StopLiveGateway and the
//     slot are safe from any task or thread.
//
// Process-wide state of this package (gateway.cpp): the live gateway slot under its lock, and
// the once-only registration of StopLiveGateway as a shutdown callback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/process/child.h"
#include "platform/runtime/time.h"

namespace qx::runner {

// How much of the gateway's newest output is kept.
inline constexpr size_t kGatewayOutputLimit = size_t{1} << 20;

// The probe's and the stop's timings; tests shorten them.
struct GatewayTimings {
  int attempts = 100;
  runtime::Duration pause = std::chrono::milliseconds(300);
  runtime::Duration connect_timeout = std::chrono::milliseconds(100);
  // How long an interrupted gateway has to end before it is killed.
  runtime::Duration stop_wait = std::chrono::seconds(5);
};

// Whether a TCP connection to `address` ("host:port") is made within `timeout`; the
// connection is closed at once. Runs on a task.
bool TestPort(std::string_view address, runtime::Duration timeout = std::chrono::milliseconds(100));

class Gateway {
 public:
  // Kills the child and what it left running in its process group, waits until the child has
  // ended and empties the live slot when it still holds this child.
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // The stop step of a test: logs "waiting for 5s to stop the gateway", interrupts the child
  // and waits until it ends or the stop wait has passed, then logs the collected output
  // between the "Gateway Exit Info" frames (debug level). The child, if it still runs, is
  // killed by the destructor.
  void Stop();
  std::string Output() const;
  // Null when the program could not be started.
  const process::Child* child() const { return child_.get(); }

 private:
  friend Result<std::unique_ptr<Gateway>> RunGateway(const std::string&,
                                                     const std::vector<std::string>&,
                                                     const std::string&, std::vector<std::string>,
                                                     const GatewayTimings&,
                                                     const std::function<bool()>&);
  explicit Gateway(const GatewayTimings& timings) : timings_(timings) {}

  GatewayTimings timings_;
  std::shared_ptr<process::Child> child_;
  std::string start_error_;  // why the program could not be started
  // 1 once the child could not be started or ended with an error; set on the watcher thread.
  std::shared_ptr<std::atomic<int32_t>> exit_flag_ = std::make_shared<std::atomic<int32_t>>(0);
};

// Starts the gateway `cmd` in `dir` with `env` and probes `addrs` (see above). On success the
// running gateway; otherwise "can't start gateway, output: %s" with what the gateway wrote
// (and why it could not be started), the child killed and reaped.
Result<std::unique_ptr<Gateway>> RunGateway(const std::string& cmd,
                                            const std::vector<std::string>& addrs,
                                            const std::string& dir, std::vector<std::string> env,
                                            const GatewayTimings& timings = {},
                                            const std::function<bool()>& stopping = {});

// Interrupts the live gateway child, if one runs (SIGINT to its process group; SIGKILL to the
// group once the child has ended or its stop wait, 5 s by default, has passed), and waits
// until it has ended. Safe from any task or thread, more than once; a
// no-op without a child. Every exit path of the program calls it before the process ends; the
// runner also registers it as a shutdown callback (framework/core/global) so the shell's
// signal path stops the child too.
void StopLiveGateway();

// A list as log lines print one: "[a b]".
std::string ListText(const std::vector<std::string>& items);

// Registers StopLiveGateway as a shutdown callback, and has a hangup kill the live gateway
// before it ends the program (unless the program was started to ignore hangups); later calls
// do nothing.
void RegisterGatewayShutdown();

}  // namespace qx::runner
