#include "framework/core/logging/logger/writers.h"

#include <cerrno>
#include <cstdio>

#include "framework/core/errors/errors.h"
#include "framework/core/util/file/file.h"

namespace qx::logging::logger {

std::shared_ptr<ConsoleWriter> NewConsoleWriter() { return std::make_shared<ConsoleWriter>(); }

Result<size_t> ConsoleWriter::Write(std::span<const char> data) {
  size_t n = std::fwrite(data.data(), 1, data.size(), stdout);
  if (n != data.size()) {
    return errors::New("writing to the standard output: " + util::file::ErrnoReason(errno));
  }
  return n;
}

Error ConsoleWriter::Flush() {
  if (std::fflush(stdout) != 0) {
    return errors::New("flushing the standard output: " + util::file::ErrnoReason(errno));
  }
  return Error();
}

}  // namespace qx::logging::logger
