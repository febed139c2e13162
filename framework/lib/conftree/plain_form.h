// Checking a tree's plain form without building it.
//
//   if (Error err = CheckPlainForm(*tree, opts)) ...   // what unpacking into a text-keyed map
//                                                      // of Any would answer
//
// A tree's plain form (Config::Reify) fails only where a deferred value below it does not
// resolve. A caller that reads the plain form only to learn whether it can be read (a loaded
// configuration checked before it is published) asks CheckPlainForm instead: it resolves every
// deferred value in the order and with the options unpacking the tree into a
// `std::map<std::string, Any>` would, and answers the same first error, but keeps nothing.
#pragma once

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/options.h"
#include "platform/base/error.h"

namespace qx::conftree {

// The error `tree->Unpack(&m, opts)` gives for a `std::map<std::string, Any> m` (none when it
// succeeds), without making the map: every named field that is not null is read in its plain
// form, its deferred values resolved through the options (resolvers are asked as often and in
// the same order).
Error CheckPlainForm(const Config& tree, const OptionList& opts = {});

}  // namespace qx::conftree
