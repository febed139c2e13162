// Test helper: installs a log receiver that keeps every line while it lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"

namespace qx::task::chrono {

class LogCapture {
 public:
  LogCapture() : saved_level_(log::GetLevel()) {
    log::SetLevel(log::Level::kTrace);
    log::SetReceivers({receiver_});
  }
  ~LogCapture() {
    log::Flush();
    log::SetLevel(saved_level_);
    log::SetReceivers({std::make_shared<log::ConsoleReceiver>()});
  }
  // The lines ("ERR message") that contain `part`.
  std::vector<std::string> Matching(std::string_view part) {
    log::Flush();
    return receiver_->Matching(part);
  }

 private:
  class Receiver final : public log::Receiver {
   public:
    Error Receive(const log::Record& record, std::string_view) override {
      std::lock_guard lock(mu_);
      lines_.push_back(std::string(log::LevelTag(record.level)) + " " + record.message);
      return Error();
    }
    std::vector<std::string> Matching(std::string_view part) {
      std::lock_guard lock(mu_);
      std::vector<std::string> out;
      for (const std::string& l : lines_) {
        if (l.find(part) != std::string::npos) out.push_back(l);
      }
      return out;
    }

   private:
    std::mutex mu_;
    std::vector<std::string> lines_;
  };
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
  log::Level saved_level_;
};

}  // namespace qx::task::chrono
