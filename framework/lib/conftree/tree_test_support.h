#pragma once
// What the conftree tests share: a plain value printed by its debug text in failure messages,
// and trees made from a plain value and turned back into one, each failing the test when the
// conversion fails.

#include <gtest/gtest.h>

#include <ostream>

#include "framework/lib/conftree/config.h"
#include "tests/testing/matchers.h"

namespace qx::conftree::parse {
inline void PrintTo(const Any& a, std::ostream* os) { *os << a.DebugString(); }
}  // namespace qx::conftree::parse

namespace qx::conftree {

inline ConfigPtr Tree(const Any& v, const OptionList& opts = {}) {
  Result<ConfigPtr> c = NewFrom(v, opts);
  EXPECT_THAT(c, ::qx::testing::IsOk());
  return c.has_value() ? *c : Config::New();
}

inline Any Plain(const ConfigPtr& c) {
  Result<Any> r = c->Reify();
  EXPECT_THAT(r, ::qx::testing::IsOk());
  return r.has_value() ? *r : Any();
}

}  // namespace qx::conftree
