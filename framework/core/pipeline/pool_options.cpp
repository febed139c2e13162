#include "framework/core/pipeline/pool_options.h"

#include <time.h>

#include <cstdio>

namespace qx::pipeline {

namespace {

class StderrLogger final : public Logger {
 public:
  void Printf(std::string_view fmt, std::span<const format::Arg> args) override {
    time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(runtime::WallNow()));
    struct tm tm {};
    localtime_r(&secs, &tm);
    char prefix[32];
    size_t n = strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string line(prefix, n);
    format::AppendArgs(line, fmt, args);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

}  // namespace

std::shared_ptr<Logger> DefaultLogger() {
  static const std::shared_ptr<Logger> logger = std::make_shared<StderrLogger>();
  return logger;
}

Option WithOptions(Options options) {
  return [options = std::move(options)](Options& o) { o = options; };
}
Option WithExpiryDuration(runtime::Duration d) {
  return [d](Options& o) { o.ExpiryDuration = d; };
}
Option WithPreAlloc(bool on) {
  return [on](Options& o) { o.PreAlloc = on; };
}
Option WithMaxBlockingTasks(int n) {
  return [n](Options& o) { o.MaxBlockingTasks = n; };
}
Option WithNonblocking(bool on) {
  return [on](Options& o) { o.Nonblocking = on; };
}
Option WithPanicHandler(std::function<void(const std::exception&)> handler) {
  return [handler = std::move(handler)](Options& o) { o.PanicHandler = handler; };
}
Option WithLogger(std::shared_ptr<Logger> logger) {
  return [logger = std::move(logger)](Options& o) { o.Logger = logger; };
}

}  // namespace qx::pipeline
