#include "framework/core/util/terminal.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qx::util {
namespace {

TEST(TerminalTest, PromptYesNo) {
  struct Case {
    bool def;
    std::string input;
    bool want;
    std::string printed;
  } cases[] = {
      {true, "\n", true, "Go? [Y/n]: "},
      {false, "\n", false, "Go? [y/N]: "},
      {true, " YES \n", true, "Go? [Y/n]: "},
      {true, "n\n", false, "Go? [Y/n]: "},
      {false, "maybe\nYes\n", true, "Go? [y/N]: Did not understand the answer 'maybe'\n"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(PromptYesNo("Go?", c.def, in, out), c.want) << c.input;
    EXPECT_EQ(out.str(), c.printed);
  }
  std::istringstream empty("");
  std::ostringstream out;
  try {
    PromptYesNo("Go?", true, empty, out);
    ADD_FAILURE();
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "could not read from input");
  }
}

TEST(TerminalTest, ReadInputNeedsALineEnd) {
  std::istringstream in("first\nsecond");
  EXPECT_EQ(*ReadInput(in), "first");
  EXPECT_FALSE(ReadInput(in).has_value());
}

}  // namespace
}  // namespace qx::util
