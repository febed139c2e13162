#include "runner/gateway.h"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "framework/core/errors/errors.h"
#include "framework/core/global/callbacks.h"
#include "framework/core/util/strings.h"
#include "platform/format/format.h"
#include "platform/log/log.h"
#include "platform/net/tcp.h"
#include "platform/runtime/runtime.h"

namespace qx::runner {

namespace {

// The live gateway: the child started last and not yet reaped, with its stop wait.
struct LiveSlot {
  std::mutex mu;
  std::shared_ptr<process::Child> child;
  runtime::Duration stop_wait{};
};

LiveSlot& Live() {
  static LiveSlot* slot = new LiveSlot;  // never destroyed: exit paths may run during teardown
  return *slot;
}

// The process group of the live gateway, for the hangup handler, which may take no lock. It
// is set while the slot holds the child, and a gateway's ended leader is reaped only once
// its last holder lets it go, so the id names no other group meanwhile.
std::atomic<pid_t> g_live_group{0};

void PutLive(const std::shared_ptr<process::Child>& child, runtime::Duration stop_wait) {
  LiveSlot& s = Live();
  std::lock_guard lock(s.mu);
  s.child = child;
  s.stop_wait = stop_wait;
  g_live_group.store(child->pid());
}

void ClearLive(const process::Child* child) {
  LiveSlot& s = Live();
  std::lock_guard lock(s.mu);
  if (s.child.get() != child) return;
  s.child.reset();
  g_live_group.store(0);
}

// A hangup (the terminal closed, the login session ended) ends the program by its default
// effect, without the shutdown path. The gateway runs in a process group of its own, which
// the terminal's hangup does not reach: it is killed first, or it would live on with its
// ports.
void OnHangup(int sig) {
  const pid_t group = g_live_group.load();
  if (group > 0) ::kill(-group, SIGKILL);
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered as the handler returns
}

// Takes over the hangup only from its default effect: a program started to ignore it (as
// nohup does) keeps ignoring it.
void HandleHangup() {
  struct sigaction old {};
  if (::sigaction(SIGHUP, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
      old.sa_handler != SIG_DFL) {
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = OnHangup;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace

std::string ListText(const std::vector<std::string>& items) {
  return "[" + util::JoinArray(items, " ") + "]";
}

bool TestPort(std::string_view address, runtime::Duration timeout) {
  Result<std::unique_ptr<net::TCPConn>> conn =
      net::DialTCP(address, {.deadline = runtime::Now() + timeout, .dual_stack = true});
  if (!conn) return false;
  (void)(*conn)->Close();
  return true;
}

Gateway::~Gateway() {
  if (!child_) return;
  child_->Signal(SIGKILL);
  child_->Wait();
  ClearLive(child_.get());
}

std::string Gateway::Output() const {
  std::string out = child_ ? child_->Output() : std::string();
  out += start_error_;
  return out;
}

void Gateway::Stop() {
  log::Debugf("waiting for 5s to stop the gateway");
  if (child_) {
    child_->Signal(SIGINT);
    child_->Wait(runtime::Now() + timings_.stop_wait);
  }
  log::Debugf(
      "============================== Gateway Exit Info [Start] =============================");
  log::Debugf("%s", Output());
  log::Debugf(
      "============================== Gateway Exit Info [End] =============================");
}

Result<std::unique_ptr<Gateway>> RunGateway(const std::string& cmd,
                                            const std::vector<std::string>& addrs,
                                            const std::string& dir, std::vector<std::string> env,
                                            const GatewayTimings& timings,
                                            const std::function<bool()>& stopping) {
  std::vector<std::string> args{"-log", "debug"};
  log::Debugf("Executing gateway with args [%+v]", ListText(args));
  std::vector<std::string> argv{cmd};
  argv.insert(argv.end(), args.begin(), args.end());

  std::unique_ptr<Gateway> gw(new Gateway(timings));
  std::shared_ptr<std::atomic<int32_t>> flag = gw->exit_flag_;
  Result<std::unique_ptr<process::Child>> child = process::Child::Spawn(
      // Its own process group: a gateway started through a wrapper script is stopped (and
      // killed) with the processes the script started, not only the script.
      {.argv = std::move(argv), .env = std::move(env), .dir = dir, .new_group = true},
      [flag](const process::ExitStatus& st) {
        if (st.Success()) return;
        log::Debugf("gateway server exited with non-zero code: %+v", st.String());
        flag->store(1);
      },
      kGatewayOutputLimit);
  if (!child) {
    log::Debugf("gateway server exited with non-zero code: %+v", child.error());
    gw->start_error_ = child.error().Message();
    flag->store(1);
  } else {
    gw->child_ = std::move(*child);
    PutLive(gw->child_, timings.stop_wait);
  }

  for (int attempt = 0;; ++attempt) {
    if (attempt >= timings.attempts || flag->load() == 1) {
      return errors::Errorf("can't start gateway, output: %s", gw->Output());
    }
    bool ready = true;
    for (const std::string& a : addrs) {
      if (!TestPort(a, timings.connect_timeout)) {
        log::Debugf("gateway %s is not ready yet", a);
        ready = false;
        break;
      }
    }
    if (ready) {
      log::Debugf("gateway is started, listening on %v", ListText(addrs));
      return gw;
    }
    if (stopping && stopping()) return gw;
    runtime::Sleep(timings.pause);
  }
}

void StopLiveGateway() {
  std::shared_ptr<process::Child> child;
  runtime::Duration wait{};
  {
    LiveSlot& s = Live();
    std::lock_guard lock(s.mu);
    child = s.child;
    wait = s.stop_wait;
  }
  if (!child) return;
  child->Signal(SIGINT);
  (void)child->Wait(runtime::Now() + wait);
  // Also when the gateway ended: what it left running in its group goes with it.
  child->Signal(SIGKILL);
  child->Wait();
  ClearLive(child.get());
}

void RegisterGatewayShutdown() {
  static std::once_flag once;
  std::call_once(once, [] {
    global::RegisterShutdownCallback([] { StopLiveGateway(); });
    HandleHangup();
  });
}

}  // namespace qx::runner
