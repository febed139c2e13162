#include "framework/core/logging/logger/set_logging.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "framework/core/logging/logger/escaped_msg.h"
#include "framework/core/logging/logger/level.h"
#include "framework/core/logging/logger/writers.h"
#include "framework/core/rotate/registry.h"
#include "platform/base/error.h"
#include "platform/log/log.h"

namespace qx::logging::logger {

namespace {

struct State {
  std::shared_mutex mu;
  config::LoggingConfig current;
  PushHandler push_handler;
};

State& TheState() {
  static State* s = new State();
  return *s;
}

void FillDefaults(config::LoggingConfig& c) {
  if (c.func_pattern.empty()) c.func_pattern = "*";
  if (c.file_pattern.empty()) c.file_pattern = "*";
  if (c.level.empty()) c.level = "info";
  if (c.push_log_level.empty()) c.push_log_level = "info";
}

std::shared_ptr<const log::Formatter> MakeFormatter(const std::string& format) {
  const log::PatternVerb extra[] = {EscapedMsgVerb()};
  auto parsed =
      log::ParsePattern(format.empty() ? kDefaultFormat : std::string_view(format), extra);
  if (parsed) return *parsed;
  std::printf("%.*s\n", static_cast<int>(parsed.error().Message().size()),
              parsed.error().Message().data());
  return std::make_shared<log::DefaultFormatter>();
}

}  // namespace

std::string LogFilePath(std::string_view app_name, std::string_view log_dir) {
  std::string name = app_name.empty() ? "app" : std::string(app_name);
  std::string dir = log_dir.empty() ? "./log" : std::string(log_dir);
  if (dir.back() != '/') dir.push_back('/');
  return dir + name + ".log";
}

void SetLogging(config::LoggingConfig* config, std::string_view app_name,
                std::string_view log_dir) {
  if (config == nullptr) throw Panic("empty logging config");
  State& s = TheState();
  std::unique_lock lock(s.mu);
  FillDefaults(*config);
  s.current = *config;

  auto formatter = MakeFormatter(config->format);
  // Unknown level words are warned of once the new logger is in place, so that the warning
  // also reaches the log file.
  std::vector<std::string> unknown_words;
  auto level_of = [&](const std::string& word) {
    std::optional<log::Level> level = LevelOfWord(word);
    if (level) return *level;
    unknown_words.push_back(word);
    return log::Level::kTrace;
  };
  const log::Level level = level_of(config->level);

  std::vector<std::shared_ptr<log::Receiver>> receivers;
  receivers.push_back(NewFileReceiver(NewConsoleWriter(), level));
  if (!config->disable_file_output) {
    // The registry's writer outlives this receiver: it is closed by the shutdown callback of
    // the rotate package, not when a later SetLogging replaces the receiver (which would end
    // the mill and leave backups unpruned for the rest of the process).
    receivers.push_back(
        std::make_shared<FileReceiver>(rotate::GetFileHandler(LogFilePath(app_name, log_dir), true,
                                                              0, kMaxBackups, kMaxFileSizeMB),
                                       level));
  }
  log::Level lowest = level;
  if (config->realtime) {
    const log::Level push_level = level_of(config->push_log_level);
    receivers.push_back(std::make_shared<WebsocketReceiver>(*config, push_level, s.push_handler));
    lowest = std::min(lowest, push_level);
  }
  log::SetFormatter(std::move(formatter));
  log::SetReceivers(std::move(receivers));
  log::SetLevel(lowest);
  for (const std::string& word : unknown_words) WarnUnknownLevel(word);
}

config::LoggingConfig CurrentConfig() {
  State& s = TheState();
  std::shared_lock lock(s.mu);
  return s.current;
}

void SetPushHandler(PushHandler handler) {
  State& s = TheState();
  std::unique_lock lock(s.mu);
  s.push_handler = std::move(handler);
}

void Flush() { log::Flush(); }

}  // namespace qx::logging::logger
