// The level words of the `log` section.
#pragma once

#include <optional>
#include <string_view>

#include "platform/log/level.h"

namespace qx::logging::logger {

// "trace", "debug", "info", "warn", "error", "critical" and "off", compared after lower-casing.
// Any other word gives kTrace (every line passes), as the configuration has always read it;
// since that also turns on every diagnostic, a warning naming the word is logged.
log::Level ResolveLevel(std::string_view text);

// The level of one of the listed words; nullopt for any other text (no warning).
std::optional<log::Level> LevelOfWord(std::string_view text);
// Logs the warning ResolveLevel gives for an unknown word.
void WarnUnknownLevel(std::string_view text);

}  // namespace qx::logging::logger
