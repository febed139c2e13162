// The line-pattern verb "EscapedMsg": the message with every double quote replaced by the
// right double quotation mark U+201D, so that a line pattern may put the message between
// double quotes.
#pragma once

#include <string>
#include <string_view>

#include "platform/log/pattern.h"

namespace qx::logging::logger {

// Appends `message` to `out` with each '"' written as U+201D.
void AppendEscapedMessage(std::string_view message, std::string& out);

// The verb, as ParsePattern takes it.
const log::PatternVerb& EscapedMsgVerb();

}  // namespace qx::logging::logger
