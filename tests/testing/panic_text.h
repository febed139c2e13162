// The message of the qx::Panic a call raises, for tests of code that raises.
//
//   EXPECT_EQ(PanicText([] { kv::GetValue("b", "k"); }), "kv store handler is not registered");
//
// Gives "no panic" when the call returns; any other exception passes through.
#pragma once

#include <string>
#include <utility>

#include "platform/base/error.h"

namespace qx::testing {

template <class F>
std::string PanicText(F&& fn) {
  try {
    std::forward<F>(fn)();
  } catch (const Panic& p) {
    return std::string(p.message());
  }
  return "no panic";
}

}  // namespace qx::testing
