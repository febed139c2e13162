#include "framework/lib/statsd/logger.h"

#include <time.h>

#include <cstdio>

#include "platform/runtime/time.h"

namespace qx::statsd {

namespace {

class StdoutLogger final : public Logger {
 public:
  explicit StdoutLogger(std::string prefix) : prefix_(std::move(prefix)) {}

 protected:
  void PrintlnArgs(std::span<const format::Arg> values) override {
    time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(runtime::WallNow()));
    struct tm tm {};
    localtime_r(&secs, &tm);
    char date[32];
    size_t n = strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string line = prefix_;
    line.append(date, n);
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) line.push_back(' ');
      format::AppendPlainArgs(line, values.subspan(i, 1));
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  const std::string prefix_;
};

}  // namespace

std::shared_ptr<Logger> NewStdoutLogger(std::string prefix) {
  return std::make_shared<StdoutLogger>(std::move(prefix));
}

}  // namespace qx::statsd
