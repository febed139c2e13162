// Decoding of a plain document straight from the event parser's events, with no node tree.
#pragma once

#include <string_view>

#include "framework/lib/conftree/parse/any.h"

namespace qx::conftree::yaml {

// Decodes the first document of `input` into `out` as Decode (decode.h) does, for the
// documents that need nothing but their events in order: no anchor, no alias, no merge key, no
// tagged scalar. True with `out` set when the document decoded. False as soon as the document
// holds one of those, or on any failure (a parse problem, a mapping used as a key, ...): the
// caller then decodes the input through the node tree, which gives the value or the error of
// Decode; `out` is then unspecified.
bool DecodeStreamed(std::string_view input, parse::Any* out);

}  // namespace qx::conftree::yaml
