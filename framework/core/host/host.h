// Facts about the machine and the running process.
//
//   Result<host::OSInfo> info = host::GetOSInfo();
//   // info->hostname "node-7", info->platform "debian", info->platform_version "12",
//   // info->kernel_version "6.1.0-18-amd64", info->kernel_arch "x86_64"
//   Result<uint64_t> rss = host::ResidentMemory();
//
// Sources: uname (host name, kernel release and machine), sysinfo (uptime and process count;
// the boot time is the wall clock less the uptime, in whole seconds), and the os-release file
// (/etc/os-release, else /usr/lib/os-release: `ID` and `VERSION_ID`; no file leaves both
// empty). A system call's failure is returned as its error; a report of 0 running processes
// is kErrNoHostProcesses. Everything is read afresh on each call; nothing is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::host {

// "Could not determine the number of host processes" (a framework error value).
extern const Error kErrNoHostProcesses;

struct OSInfo {
  std::string hostname;
  uint64_t boot_time = 0;  // seconds since the Unix epoch
  std::string platform;
  std::string platform_version;
  std::string kernel_version;
  std::string kernel_arch;
};

Result<OSInfo> GetOSInfo();

// `ID` and `VERSION_ID` of an os-release text (values may be quoted with ' or ").
struct OSRelease {
  std::string id;
  std::string version_id;
};
OSRelease ParseOSRelease(std::string_view text);

// The resident memory of this process in bytes (/proc/self/statm).
Result<uint64_t> ResidentMemory();

}  // namespace qx::host
