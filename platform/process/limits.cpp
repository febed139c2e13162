#include "platform/process/limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/error.h"

namespace qx::process {
namespace {

Error LimitError(const char* call) {
  return NewError(std::string("open-files limit: ") + call + ": " + std::strerror(errno));
}

}  // namespace

Result<uint64_t> RaiseOpenFilesLimit(uint64_t need) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return LimitError("getrlimit");
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < need) {
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? need : lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return LimitError("setrlimit");
  }
  return static_cast<uint64_t>(lim.rlim_cur);
}

}  // namespace qx::process
