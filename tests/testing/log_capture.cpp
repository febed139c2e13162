#include "tests/testing/log_capture.h"

#include <algorithm>

#include "platform/log/log.h"

namespace qx::testing {

struct LogCapture::Sink final : log::Receiver {
  struct Line {
    log::Level level;
    std::string message;
    std::string text;
  };
  mutable std::mutex mu;
  std::vector<Line> lines;
  bool closed = false;

  qx::Error Receive(const log::Record& record, std::string_view line) override {
    std::lock_guard lock(mu);
    if (!closed) lines.push_back({record.level, record.message, std::string(line)});
    return qx::Error();
  }

  // The lines that `keep` accepts, each as `take` gives it.
  template <typename Keep, typename Take>
  std::vector<std::string> Collect(Keep keep, Take take) const {
    log::Flush();
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const Line& l : lines) {
      if (keep(l)) out.push_back(take(l));
    }
    return out;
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
  sink_->lines.clear();
}

std::vector<std::string> LogCapture::Messages() const {
  return sink_->Collect([](const Sink::Line&) { return true; },
                        [](const Sink::Line& l) { return l.message; });
}

std::vector<std::string> LogCapture::Messages(log::Level level) const {
  return sink_->Collect([level](const Sink::Line& l) { return l.level == level; },
                        [](const Sink::Line& l) { return l.message; });
}

std::vector<std::string> LogCapture::Lines() const {
  return sink_->Collect([](const Sink::Line&) { return true; },
                        [](const Sink::Line& l) { return l.text; });
}

std::vector<std::string> LogCapture::Matching(std::string_view part) const {
  auto tagged = [](const Sink::Line& l) {
    return std::string(log::LevelTag(l.level)) + " " + l.message;
  };
  return sink_->Collect(
      [&](const Sink::Line& l) { return tagged(l).find(part) != std::string::npos; }, tagged);
}

std::string LogCapture::Text() const {
  std::string out;
  for (const std::string& m : Messages()) out += m + "\n";
  return out;
}

}  // namespace qx::testing
