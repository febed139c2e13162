#include "framework/core/host/host.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"
#include "platform/runtime/time.h"

namespace qx::host {

const Error kErrNoHostProcesses = NewError("Could not determine the number of host processes");

namespace {

Error Errno(std::string_view call, int err) {
  return errors::Errorf("%s: %s", call, std::strerror(err));
}

std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

}  // namespace

OSRelease ParseOSRelease(std::string_view text) {
  OSRelease out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    if (key == "ID") out.id = Unquote(line.substr(eq + 1));
    if (key == "VERSION_ID") out.version_id = Unquote(line.substr(eq + 1));
  }
  return out;
}

Result<OSInfo> GetOSInfo() {
  OSInfo info;
  struct utsname u;
  if (::uname(&u) != 0) return Errno("uname", errno);
  info.hostname = u.nodename;
  info.kernel_version = u.release;
  info.kernel_arch = u.machine;

  struct sysinfo si;
  if (::sysinfo(&si) != 0) return Errno("sysinfo", errno);
  if (si.procs == 0) return kErrNoHostProcesses;
  int64_t now = runtime::WallNowUnixSeconds();
  info.boot_time = static_cast<uint64_t>(now - static_cast<int64_t>(si.uptime));

  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    OSRelease rel = ParseOSRelease(ss.str());
    info.platform = rel.id;
    info.platform_version = rel.version_id;
    break;
  }
  return info;
}

Result<uint64_t> ResidentMemory() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return errors::New("read /proc/self/statm: no resident size");
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace qx::host
