#include "platform/service/service.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/process/child.h"
#include "platform/runtime/signal_hub.h"

namespace qx::service {

namespace {

Error Errno(std::string_view op, std::string_view path, int err) {
  return format::Errorf("%s %s: %s", op, path, std::strerror(err));
}

// A word of ExecStart: quoted, with the quote and backslash escaped and the specifier and
// variable signs doubled, so systemd hands the program exactly this word.
std::string ExecWord(std::string_view w) {
  std::string out = "\"";
  for (char c : w) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  out += '"';
  return out;
}

// A plain value line: specifiers doubled.
std::string Value(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool HasBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

Result<std::string> RunningExecutable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Errno("readlink", "/proc/self/exe", errno);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

bool ValidServiceName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == ':' || c == '_' || c == '.' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

Service::Service(Program* program, Config config, Settings settings)
    : program_(program), config_(std::move(config)), settings_(std::move(settings)) {}

Error Service::CheckUnit() const {
  const Config& c = config_;
  if (!ValidServiceName(c.Name)) return format::Errorf("invalid service name: %q", c.Name);
  bool broken = HasBreak(c.DisplayName) || HasBreak(c.Description) || HasBreak(c.UserName) ||
                HasBreak(c.WorkingDirectory) || HasBreak(c.Executable);
  for (const std::string& a : c.Arguments) broken = broken || HasBreak(a);
  if (broken) return NewError("service settings must not contain line breaks");
  return {};
}

std::string Service::UnitPath() const {
  return settings_.unit_dir + "/" + config_.Name + ".service";
}

std::string Service::UnitText() const {
  const Config& c = config_;
  std::string exec = ExecWord(c.Executable);
  for (const std::string& a : c.Arguments) exec += " " + ExecWord(a);
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + Value(c.Description.empty() ? c.DisplayName : c.Description) + "\n";
  text += "After=network-online.target\n";
  text += "Wants=network-online.target\n";
  text += "\n[Service]\n";
  text += "ExecStart=" + exec + "\n";
  if (!c.WorkingDirectory.empty()) text += "WorkingDirectory=" + Value(c.WorkingDirectory) + "\n";
  if (!c.UserName.empty()) text += "User=" + Value(c.UserName) + "\n";
  text += "Restart=" + Value(c.Option.Restart) + "\n";
  text += "RestartSec=" + std::to_string(c.Option.RestartSec) + "\n";
  text += "SuccessExitStatus=" + Value(c.Option.SuccessExitStatus) + "\n";
  text += "LimitNOFILE=" + std::to_string(c.Option.LimitNOFILE) + "\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

Error Service::Systemctl(std::vector<std::string> words) const {
  process::Command cmd{.argv = settings_.systemctl};
  cmd.argv.insert(cmd.argv.end(), words.begin(), words.end());
  Result<process::Output> out = process::Run(cmd);
  if (!out) return out.error();
  if (out->status.Success()) return {};
  std::string said;
  for (size_t i = 0; i < cmd.argv.size(); ++i) said += (i ? " " : "") + cmd.argv[i];
  return format::Errorf("%s: %s: %s", said, out->status.String(), TrimSpaces(out->output));
}

Error Service::Install() {
  QX_RETURN_IF_ERROR(CheckUnit());
  std::string path = UnitPath();
  std::string text = UnitText();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return NewError("init already exists: " + path);
    return Errno("open", path, errno);
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return Errno("write", path, err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Errno("close", path, err);
  }
  Error err = Systemctl({"daemon-reload"});
  if (!err) err = Systemctl({"enable", config_.Name + ".service"});
  if (err) {
    // A failed install leaves nothing behind: a unit file kept here would make the next
    // install fail with "init already exists" while the service was never enabled.
    ::unlink(path.c_str());
    (void)Systemctl({"daemon-reload"});
  }
  return err;
}

Error Service::Uninstall() {
  QX_RETURN_IF_ERROR(CheckUnit());
  std::string path = UnitPath();
  if (::access(path.c_str(), F_OK) != 0) {
    return NewError("the service is not installed: " + path);
  }
  QX_RETURN_IF_ERROR(Systemctl({"disable", config_.Name + ".service"}));
  if (::unlink(path.c_str()) != 0) return Errno("remove", path, errno);
  return Systemctl({"daemon-reload"});
}

Error Service::Start() {
  QX_RETURN_IF_ERROR(CheckUnit());
  return Systemctl({"start", config_.Name + ".service"});
}

Error Service::Stop() {
  QX_RETURN_IF_ERROR(CheckUnit());
  return Systemctl({"stop", config_.Name + ".service"});
}

Error Service::Control(std::string_view action) {
  if (action == "install") return Install();
  if (action == "uninstall") return Uninstall();
  if (action == "start") return Start();
  if (action == "stop") return Stop();
  return format::Errorf("unknown service action %q, options: install,uninstall,start,stop", action);
}

Error Service::Run() {
  runtime::Chan<int> signals(1);
  runtime::Subscribe(signals, {SIGINT, SIGTERM});
  Error err = program_->Start();
  if (!err) {
    (void)signals.Recv();
    err = program_->Stop();
  }
  runtime::Unsubscribe(signals);
  return err;
}

Result<std::unique_ptr<Service>> New(Program* program, Config config, Settings settings) {
  if (config.Executable.empty()) {
    QX_ASSIGN_OR_RETURN(config.Executable, RunningExecutable());
  }
  return std::make_unique<Service>(program, std::move(config), std::move(settings));
}

}  // namespace qx::service
