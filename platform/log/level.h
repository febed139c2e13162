// Log levels, their names and texts.
#pragma once

#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::log {

// Ordered from the most verbose; a logger at level L keeps lines of level L and above.
// kOff as a logger level keeps nothing; no line is logged at kOff.
enum class Level { kTrace, kDebug, kInfo, kWarn, kError, kCritical, kOff };

// The text is not a level name.
extern const Error kErrUnknownLevel;

// "trace", "debug", "info", "warn" or "warning", "error", "critical", "off", in any letter case.
// Anything else fails with an error whose text names it and whose cause is kErrUnknownLevel.
Result<Level> ParseLevel(std::string_view text);

// "trace" ... "critical", "off".
std::string_view LevelName(Level level);
// The three-letter upper-case form lines carry: "TRC", "DBG", "INF", "WRN", "ERR", "CRT"
// ("OFF" for kOff).
std::string_view LevelTag(Level level);

}  // namespace qx::log
