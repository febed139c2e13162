#include "framework/lib/conftree/yaml/stream_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/lib/conftree/yaml/decode.h"
#include "tests/testing/matchers.h"

namespace qx::conftree::yaml {
namespace {

using parse::Any;
using ::qx::testing::IsOk;

// The value the node tree decodes the root to.
Any FromTree(std::string_view input) {
  Any out;
  EXPECT_THAT(DecodeTyped(input, [&](NodeSource& root) { return root.Plain(&out); }), IsOk())
      << input;
  return out;
}

TEST(StreamDecodeTest, GivesTheTreesValue) {
  std::string many = "requests:\n";
  for (int i = 0; i < 300; ++i) {
    many += "  - request: {method: GET, url: 'http://h/p?i=" + std::to_string(i) + "'}\n";
    many += "    headers:\n      - X-Item: item-" + std::to_string(i) + "\n";
  }
  // Long lists holding all the items that wait or not (one inside another list), after one
  // that left much room, one after another, and short ones after them.
  const auto numbers = [](const std::string& prefix, int n, const std::string& sep) {
    std::string out;
    for (int i = 0; i < n; ++i) out += prefix + std::to_string(i) + sep;
    return out;
  };
  const std::string lists = "a:\n" + numbers("  - ", 600, "\n") + "b: [x, y]\nc:\n  - w\n  - [" +
                            numbers("", 700, ", ") + "z]\n  - [q]\nd:\n" +
                            numbers("  - v", 300, "\n") + "f:\n" + numbers("  - u", 600, "\n") +
                            "e: [1]\n";
  const std::string cases[] = {
      "",
      "# only a comment\n",
      "---\n",
      "plain scalar root",
      "a: 1\n---\nb: [\n",
      // Keys keep their text; a later duplicate replaces the value in the first one's place.
      "1: a\n\"1\": b\n'1': c\ntrue: d\na.b: e\n~: f\n\"a\\tb\": g\n'it''s': h\na: 1\n1: z\n",
      "? \n: v\n? |\n  block key\n: w\n",
      // Values of every kind, in block and flow collections, nested and empty.
      "- yes\n- 'yes'\n- 017\n- 08\n- 9223372036854775808\n- 1.5\n- .inf\n- ~\n- \n"
      "- |\n  lit\n  eral\n- >\n  fold\n  ed\n- \"esc\\n\"\n",
      "a: {b: [1, {c: d}, [], {}], e: [[x], [y, [z]]]}\nf:\n  - - 1\n    - 2\n  - k: v\n",
      "a:\n- 1\n- 2\nb: [a, b,]\nc: {x,y: 2}\n",
      // A collection's tag is not read by the decoding.
      "a: !!seq [1]\nb: !!map {c: 2}\n",
      many,
      lists,
  };
  for (const std::string& input : cases) {
    Any streamed;
    ASSERT_TRUE(DecodeStreamed(input, &streamed)) << input;
    const Any tree = FromTree(input);
    EXPECT_EQ(streamed, tree) << input;
    // Equality of maps may ignore their order; the debugging text shows it.
    EXPECT_EQ(streamed.DebugString(), tree.DebugString()) << input;
  }
}

TEST(StreamDecodeTest, LeavesToTheTreeWhatOnlyItDecodes) {
  const char* const cases[] = {
      // Anchors and aliases, however used.
      "a: &x 1\n",
      "a: &x [1]\nb: *x\n",
      "- *nope\n",
      "&r {a: 1}",
      // Merge keys, tagged scalars, also as keys.
      "a: 1\n<<: {b: 2}\n",
      "a: !!str 12\n",
      "a: ! 12\n",
      "!!int abc: 1",
      // Collections as keys, and every failure, also one after a part that decoded.
      "[a, 1]: x",
      "{a: b}: x",
      "a: 1\nb: 2\nc: d: e\n",
      "a: [1, 2\n",
      "a: 1\n...\n%YAML 1.2\n---\nb: 2\n",
      "a: \xFF",
  };
  for (const char* input : cases) {
    Any out;
    EXPECT_FALSE(DecodeStreamed(input, &out)) << input;
  }
}

}  // namespace
}  // namespace qx::conftree::yaml
