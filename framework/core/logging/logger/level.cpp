#include "framework/core/logging/logger/level.h"

#include <string>

#include "platform/log/log.h"

namespace qx::logging::logger {

std::optional<log::Level> LevelOfWord(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr struct {
    std::string_view word;
    log::Level level;
  } kWords[] = {
      {"trace", log::Level::kTrace}, {"debug", log::Level::kDebug},
      {"info", log::Level::kInfo},   {"warn", log::Level::kWarn},
      {"error", log::Level::kError}, {"critical", log::Level::kCritical},
      {"off", log::Level::kOff},
  };
  for (const auto& w : kWords) {
    if (lower == w.word) return w.level;
  }
  return std::nullopt;
}

void WarnUnknownLevel(std::string_view text) {
  log::Warnf("unknown log level %q: every level from trace up is logged", text);
}

log::Level ResolveLevel(std::string_view text) {
  if (std::optional<log::Level> level = LevelOfWord(text)) return *level;
  WarnUnknownLevel(text);
  return log::Level::kTrace;
}

}  // namespace qx::logging::logger
