// The operating-system service wrapper: a systemd unit for the program, its control through
// systemctl, and the foreground run that the program does when started by hand.
//
//   service::Config cfg{.Name = "quorlix", .DisplayName = "quorlix", .Description = "...",
//                       .WorkingDirectory = cwd};
//   Result<std::unique_ptr<service::Service>> svc = service::New(&program, cfg, {});
//   (*svc)->Control("install");      // writes /etc/systemd/system/quorlix.service, enables it
//   (*svc)->Run();                   // foreground: Start, wait for SIGINT/SIGTERM, Stop
//
// Contract:
//   - Names: the service name is also the unit file's name, so it may hold only letters,
//     digits and ":_.-@", and neither be empty nor contain ".."; the four actions refuse
//     anything else ("invalid service name: %q") before they touch a file or systemctl. Texts
//     written into the unit (description, user, working directory, executable, arguments)
//     must not hold line breaks ("service settings must not contain line breaks"). The
//     foreground run uses no unit, so neither check stops it.
//   - Install writes <unit_dir>/<name>.service (0644) and runs `daemon-reload` and
//     `enable <name>.service`; an existing unit is the error "init already exists: <path>".
//     When a step fails, the unit file is removed again (and the manager reloaded), so that a
//     failed install leaves nothing behind.
//     Uninstall runs `disable`, removes the file and runs `daemon-reload`; a missing unit is
//     "the service is not installed: <path>". Start and Stop run `start` / `stop`. Each
//     systemctl call is an argument list (Settings::systemctl, then the words), run without a
//     shell; a failing one is "<words>: <exit status>: <its output>".
//   - Run (inside runtime::Run) subscribes to SIGINT and SIGTERM before it calls the program's
//     Start, so no signal in between is lost or kills the process; it returns the first error
//     of Start or Stop. SIGQUIT does not end the wait.
//   - The unit runs the executable with `Arguments` in `WorkingDirectory` as `UserName` (root
//     when empty), with the restart policy, success statuses and descriptor limit of Options.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace qx::service {

// What the manager starts and stops.
class Program {
 public:
  virtual ~Program() = default;
  virtual Error Start() = 0;
  virtual Error Stop() = 0;
};

struct Options {
  std::string Restart = "always";
  int64_t RestartSec = 120;
  std::string SuccessExitStatus = "1 2 8 SIGKILL";
  int64_t LimitNOFILE = 1024000;
};

struct Config {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::string UserName;
  std::string WorkingDirectory;
  std::string Executable;  // empty: the running executable
  std::vector<std::string> Arguments;
  Options Option;
};

// Where units live and how systemd is asked (tests point both at a temporary directory).
struct Settings {
  std::string unit_dir = "/etc/systemd/system";
  std::vector<std::string> systemctl = {"systemctl"};
};

// The actions Control knows, in the order the usage lists them.
inline constexpr std::string_view kControlActions[] = {"install", "uninstall", "start", "stop"};

class Service {
 public:
  Service(Program* program, Config config, Settings settings);

  const Config& config() const { return config_; }
  std::string UnitPath() const;
  // The unit file's text.
  std::string UnitText() const;

  Error Install();
  Error Uninstall();
  Error Start();
  Error Stop();
  // One of kControlActions; any other word is "unknown service action %q, options:
  // install,uninstall,start,stop".
  Error Control(std::string_view action);
  // The foreground run described above.
  Error Run();

 private:
  // The name and the texts a unit can hold (see above).
  Error CheckUnit() const;
  Error Systemctl(std::vector<std::string> words) const;

  Program* program_;
  Config config_;
  Settings settings_;
};

// True when `name` is a name a unit may have (see above).
bool ValidServiceName(std::string_view name);

// Fills in the executable; the name and texts are checked by the actions.
Result<std::unique_ptr<Service>> New(Program* program, Config config, Settings settings = {});

}  // namespace qx::service
