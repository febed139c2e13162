#include "tests/testing/log_capture.h"

#include <algorithm>

#include "platform/log/log.h"

namespace qx::testing {

struct LogCapture::Sink final : log::Receiver {
  mutable std::mutex mu;
  std::vector<std::string> messages;
  bool closed = false;

  qx::Error Receive(const log::Record& record, std::string_view) override {
    std::lock_guard lock(mu);
    if (!closed) messages.push_back(record.message);
    return qx::Error();
  }
};

LogCapture::LogCapture(log::Level level)
    : sink_(std::make_shared<Sink>()), previous_(log::GetLevel()) {
  log::SetLevel(level);
  log::AddReceiver(sink_);
}

LogCapture::~LogCapture() {
  log::Flush();
  log::SetLevel(previous_);
  std::lock_guard lock(sink_->mu);
  // The logger has no call to remove one receiver; a closed sink keeps nothing more.
  sink_->closed = true;
  sink_->messages.clear();
}

std::vector<std::string> LogCapture::Messages() const {
  log::Flush();
  std::lock_guard lock(sink_->mu);
  return sink_->messages;
}

std::string LogCapture::Text() const {
  std::string out;
  for (const std::string& m : Messages()) out += m + "\n";
  return out;
}

}  // namespace qx::testing
