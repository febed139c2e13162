#include "platform/log/level.h"

#include <string>

#include "platform/base/ascii.h"

namespace qx::log {

const Error kErrUnknownLevel = NewError("unknown log level");

namespace {

struct LevelText {
  Level level;
  std::string_view name;
  std::string_view tag;
};

constexpr LevelText kLevels[] = {
    {Level::kTrace, "trace", "TRC"}, {Level::kDebug, "debug", "DBG"},
    {Level::kInfo, "info", "INF"},   {Level::kWarn, "warn", "WRN"},
    {Level::kError, "error", "ERR"}, {Level::kCritical, "critical", "CRT"},
    {Level::kOff, "off", "OFF"},
};

const LevelText& Find(Level level) {
  auto i = static_cast<size_t>(level);
  return i < std::size(kLevels) ? kLevels[i] : kLevels[std::size(kLevels) - 1];
}

}  // namespace

Result<Level> ParseLevel(std::string_view text) {
  for (const LevelText& l : kLevels) {
    if (EqualFoldASCII(text, l.name)) return l.level;
  }
  if (EqualFoldASCII(text, "warning")) return Level::kWarn;
  return NewError("unknown log level \"" + std::string(text) + "\"", kErrUnknownLevel);
}

std::string_view LevelName(Level level) { return Find(level).name; }
std::string_view LevelTag(Level level) { return Find(level).tag; }

}  // namespace qx::log
