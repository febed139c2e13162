#include "framework/core/logging/logger/escaped_msg.h"

namespace qx::logging::logger {

void AppendEscapedMessage(std::string_view message, std::string& out) {
  for (size_t i = 0;;) {
    size_t quote = message.find('"', i);
    out.append(message.substr(i, quote - i));
    if (quote == std::string_view::npos) return;
    out += "\xE2\x80\x9D";  // U+201D
    i = quote + 1;
  }
}

const log::PatternVerb& EscapedMsgVerb() {
  static const log::PatternVerb* verb = new log::PatternVerb{
      "EscapedMsg", [](const log::Record& r, std::string_view, std::string& out) {
        AppendEscapedMessage(r.message, out);
      }};
  return *verb;
}

}  // namespace qx::logging::logger
