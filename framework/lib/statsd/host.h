// The host name that "%HOST%" in metric prefixes and names stands for.
//
// Process-wide state of this package: the host name, read from the operating system once,
// on first use, and kept for the life of the process; it is empty when it cannot be read.
#pragma once

#include <string>
#include <string_view>

namespace qx::statsd {

inline constexpr std::string_view kHostPlaceholder = "%HOST%";

// The host name (empty when the system would not give it).
const std::string& HostName();

// Appends text to out with its first "%HOST%" replaced by host; later ones stay as written.
void AppendReplacingHost(std::string& out, std::string_view text, std::string_view host);
// The same as a new text, with the process's host name.
std::string ReplaceHost(std::string_view text);

}  // namespace qx::statsd
