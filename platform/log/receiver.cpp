#include "platform/log/receiver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace qx::log {

Error ConsoleReceiver::Receive(const Record& record, std::string_view line) {
  if (record.level < min_level_) return Error();
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
    return NewError(std::string("writing to the standard output: ") + std::strerror(errno));
  }
  return Error();
}

Error ConsoleReceiver::Flush() {
  if (std::fflush(stdout) != 0) {
    return NewError(std::string("flushing the standard output: ") + std::strerror(errno));
  }
  return Error();
}

}  // namespace qx::log
