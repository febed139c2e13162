// The rewriting passes that bring a syntax tree into the shapes the fast matchers recognise.
#pragma once

#include "framework/core/util/match/syntax.h"

namespace qx::util::match::detail {

// Trees of ".*", "^.*", ".*$", "^$", "^\s*$", "^.*$" and "\d", parsed once.
struct ReferenceTrees {
  syntax::NodePtr dot_star, begin_dot_star, dot_star_end, begin_end, begin_space_end,
      begin_dot_star_end, digit;
};
const ReferenceTrees& References();

// Runs the passes (simplify, uncapture, trim left, trim right, unconcat, merge repetitions,
// flatten repetitions) until a whole round changes nothing, then simplifies once more.
syntax::NodePtr Optimize(syntax::NodePtr re);

}  // namespace qx::util::match::detail
