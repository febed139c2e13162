// A text form of events, one line per event, in the notation of the public YAML test suite:
//   +STR -STR, +DOC [---], -DOC [...], +MAP [{}] [&a] [<tag>], +SEQ [[]] ..., -MAP, -SEQ,
//   =VAL [&a] [<tag>] <style char><text>, =ALI *a
// Scalar texts escape backslash, LF, TAB, CR and backspace.
#pragma once

#include <string>
#include <string_view>

#include "framework/lib/conftree/yaml/event.h"

namespace qx::conftree::yaml {

// The line of one event (without a line break); empty for kNone.
std::string EventLine(const Event& event);

// The whole event stream of `input`, one line per event each ending in "\n", or
// "ERROR: <message>\n" appended after the events read before a failure. `ok` tells whether the
// input was accepted.
std::string EventStream(std::string_view input, bool* ok);

}  // namespace qx::conftree::yaml
