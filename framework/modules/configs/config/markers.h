// The marker lines by which a configuration file says whether the manager owns it and which
// version of the manager's copy it holds.
//
//   #MANAGED_CONFIG_VERSION: 4
//   #MANAGED: true
//
//   int64_t v = ReadVersionMarker(text);               // 4; -1 when the file has none
//   bool managed = ReadManagedMarker(text, v > 0);     // true
//   std::string body = StripMarkers(text);             // the text without both lines, trimmed
//   std::string saved = SetMarkers(text, 5);           // the version line now says 5
//
// Contract:
//   - Recognition uses the RE2 patterns kVersionPattern and kManagedPattern: the first match
//     anywhere in the text counts. "#MANAGED:" never matches a version line.
//   - Writing: SetMarkers replaces every version marker with "#MANAGED_CONFIG_VERSION: <n>" and
//     every managed marker with "#MANAGED: true"; a marker that is absent is appended on a line
//     of its own (the version line first), so saving twice changes the lines in place.
//   - ContentHash is invariant under the marker lines and surrounding white space: two files
//     that differ only there hash alike.
//   - Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::configs::config {

inline constexpr std::string_view kVersionPattern =
    R"(#MANAGED_CONFIG_VERSION:\s*(?P<version>\d+))";
inline constexpr std::string_view kManagedPattern = R"(#MANAGED:\s*(?P<managed>\w+))";
inline constexpr std::string_view kStripPattern = R"((?m)^\s*#MANAGED(_CONFIG_VERSION)?:[^\n]*$)";

// The version marker's number, read from the text trimmed of surrounding white space; -1 when
// there is none. A number past the 64-bit range logs the range error at error level and reads
// as the largest 64-bit value.
int64_t ReadVersionMarker(std::string_view content);
// The managed marker's word, trimmed and lower-cased: "true" gives true, "false" false; any
// other word and a missing marker give `def`.
bool ReadManagedMarker(std::string_view content, bool def);
// The text with every marker line removed, then trimmed of surrounding white space.
std::string StripMarkers(std::string_view content);
// The text with its version marker set to `version` and its managed marker set to true.
std::string SetMarkers(std::string_view content, int64_t version);
// Lower-case hexadecimal MD5 of StripMarkers(content).
std::string ContentHash(std::string_view content);

}  // namespace qx::configs::config
