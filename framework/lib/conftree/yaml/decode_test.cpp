#include "framework/lib/conftree/yaml/decode.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/lib/conftree/yaml/limits.h"
#include "tests/testing/matchers.h"

namespace qx::conftree::yaml {
namespace {

using ::qx::testing::IsOk;

using parse::Any;

// The decoded value's debugging text, or the error's message.
std::string D(std::string_view input) {
  Result<Any> r = Decode(input);
  if (!r) return "ERR " + std::string(r.error().Message());
  return r->DebugString();
}

TEST(DecodeTest, KeysKeepTheirText) {
  EXPECT_EQ(D("1: a\n\"1\": b\n'1': c\ntrue: d\na.b: e\n~: f\nnull: g\n0x10: h\n"),
            "map[1:a \"1\":b '1':c true:d a.b:e ~:f null:g 0x10:h]");
  // The escape's result stands between the quotes.
  EXPECT_EQ(D("\"a\\tb\": 1"), "map[\"a\tb\":1]");
  EXPECT_EQ(D("'it''s': 1"), "map['it's':1]");
  // Empty keys and alias keys are the empty text.
  EXPECT_EQ(D("? \n: v\n"), "map[:v]");
  EXPECT_EQ(D("a: &k x\n*k : z\n"), "map[a:x :z]");
  // A later duplicate wins, in the place of the first.
  EXPECT_EQ(D("a: 1\nb: 2\na: 3\n"), "map[a:3 b:2]");
  // Keys are resolved like values: a tag that does not fit fails.
  EXPECT_EQ(D("!!int abc: 1"), "ERR yaml: cannot decode !!str `abc` as a !!int");
}

TEST(DecodeTest, CollectionKeysAreRefused) {
  EXPECT_EQ(D("[a, 1]: x"), "ERR yaml: invalid map key: [\"a\", 1]");
  EXPECT_EQ(D("{a: b}: x"), "ERR yaml: invalid map key: {\"a\": \"b\"}");
  EXPECT_EQ(D("a: &m {x: 1}\n*m : y\n"), "ERR yaml: invalid map key: {\"x\": 1}");
}

TEST(DecodeTest, Values) {
  EXPECT_EQ(D("- yes\n- 'yes'\n- 017\n- 08\n- !!str 12\n- !!int '12'\n- ! 12\n- !foo bar\n"
              "- |\n  lit\n- !!binary aGVsbG8=\n- \n- !!null ''\n"),
            "[true yes 15 8 12 12 12 bar lit\n hello <nil> <nil>]");
  EXPECT_EQ(D("!!float 1"), "ERR yaml: cannot decode !!int `1` as a !!float");
  EXPECT_EQ(D("!!bool maybe"), "ERR yaml: cannot decode !!str `maybe` as a !!bool");
  EXPECT_EQ(D("!!binary '*'"), "ERR yaml: !!binary value contains invalid base64 data");
  EXPECT_EQ(D("9223372036854775808"), "9223372036854775808");
  EXPECT_EQ(Decode("9223372036854775808")->kind(), Any::Kind::kUint);
  EXPECT_EQ(Decode("9223372036854775807")->kind(), Any::Kind::kInt);
}

TEST(DecodeTest, Documents) {
  EXPECT_EQ(D(""), "<nil>");
  EXPECT_EQ(D("# only a comment\n"), "<nil>");
  EXPECT_EQ(D("---\n"), "<nil>");
  EXPECT_EQ(D("a: 1\n---\nb: 2\n"), "map[a:1]");
  // The second document's content is never read...
  EXPECT_EQ(D("a: 1\n---\nb: [\n"), "map[a:1]");
  // ...but its start is.
  EXPECT_EQ(D("a: 1\n...\n%YAML 1.2\n---\nb: 2\n"), "ERR line 2: found incompatible YAML document");
  // Lines count from 0; line 0 has no prefix.
  EXPECT_EQ(D("a: 1\nb: 2\nc: d: e\n"),
            "ERR line 2: mapping values are not allowed in this context");
  EXPECT_EQ(D("a: b: c\n"), "ERR mapping values are not allowed in this context");
  EXPECT_EQ(D("a: \xFF"), "ERR invalid leading UTF-8 octet");
}

TEST(DecodeTest, Anchors) {
  // The last definition wins everywhere, also for an alias written before it.
  EXPECT_EQ(D("- *a\n- &a 1\n- *a\n- &a 2\n"), "[2 1 2 2]");
  EXPECT_EQ(D("- *nope\n"), "ERR yaml: unknown anchor 'nope' referenced");
  EXPECT_EQ(D("&s [*s]"), "ERR yaml: anchor 's' value contains itself");
  EXPECT_EQ(D("&m {a: *m}"), "ERR yaml: anchor 'm' value contains itself");
  // Each use is its own copy.
  EXPECT_EQ(D("a: &x [1, 2]\nb: *x\n"), "map[a:[1 2] b:[1 2]]");
}

TEST(DecodeTest, MergeKeys) {
  // The merge example of YAML 1.1.
  const char* text = R"(
- &CENTER { x: 1, y: 2 }
- &LEFT { x: 0, y: 2 }
- &BIG { r: 10 }
- &SMALL { r: 1 }
- # Explicit keys
  x: 1
  y: 2
  r: 10
  label: center/big
- # Merge one map
  << : *CENTER
  r: 10
  label: center/big
- # Merge multiple maps
  << : [ *CENTER, *BIG ]
  label: center/big
- # Override
  << : [ *BIG, *LEFT, *SMALL ]
  x: 1
  label: center/big
)";
  Result<Any> r = Decode(text);
  ASSERT_THAT(r, IsOk());
  const auto& list = *r->AsList();
  ASSERT_EQ(list.size(), 8u);
  for (size_t i = 4; i < 8; ++i) {
    const auto& m = *list[i].AsMap();
    EXPECT_EQ(*m.Find("x"), Any(int64_t{1})) << i;
    EXPECT_EQ(*m.Find("y"), Any(int64_t{2})) << i;
    EXPECT_EQ(*m.Find("r"), Any(int64_t{10})) << i;
    EXPECT_EQ(*m.Find("label"), Any("center/big")) << i;
    EXPECT_EQ(m.size(), 4u) << i;
  }
  // Before the merge key: overwritten by it; after it: wins.
  EXPECT_EQ(D("b: &b {k: merged}\nm:\n  k: before\n  <<: *b\n"),
            "map[b:map[k:merged] m:map[k:merged]]");
  EXPECT_EQ(D("b: &b {k: merged}\nm:\n  <<: *b\n  k: after\n"),
            "map[b:map[k:merged] m:map[k:after]]");
  EXPECT_EQ(D("m:\n  <<: {a: 1}\n  !!merge <<: {b: 2}\n"), "map[m:map[a:1 b:2]]");
  // A quoted "<<" is an ordinary key.
  EXPECT_EQ(D("'<<': {a: 1}"), "map['<<':map[a:1]]");
  EXPECT_EQ(D("<<: 1"), "ERR yaml: map merge requires map or sequence of maps as the value");
  EXPECT_EQ(D("a: &s x\nb:\n  <<: [*s]\n"),
            "ERR yaml: map merge requires map or sequence of maps as the value");
  EXPECT_EQ(D("<<: *none"), "ERR yaml: unknown anchor 'none' referenced");
  EXPECT_EQ(D("&m {<<: *m}"), "ERR yaml: anchor 'm' value contains itself");
}

TEST(DecodeTest, AliasExpansionIsBounded) {
  // "Billion laughs": nine levels of ten aliases each.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string p = "*a";
    p += std::to_string(i - 1);
    text += "a";
    text += std::to_string(i);
    text += ": &a";
    text += std::to_string(i);
    text += " [";
    text += p;
    for (int k = 0; k < 9; ++k) text += ", " + p;
    text += "]\n";
  }
  EXPECT_EQ(D(text),
            "ERR yaml: aliases expand to more than 32 MiB of configuration (512 bytes per node "
            "plus its text)");
  // Four levels (10^4 nodes) are fine.
  std::string small = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 3; ++i) {
    std::string p = "*a";
    p += std::to_string(i - 1);
    small += "a";
    small += std::to_string(i);
    small += ": &a";
    small += std::to_string(i);
    small += " [";
    small += p;
    for (int k = 0; k < 9; ++k) small += ", " + p;
    small += "]\n";
  }
  EXPECT_TRUE(Decode(small)) << D(small);
}

TEST(DecodeTest, AliasNestingIsBounded) {
  // Each anchor holds the previous one: the text is flat, the value nests once per anchor.
  const auto chain = [](int64_t n) {
    std::string text = "- &a0 [x]\n";
    for (int64_t i = 1; i < n; ++i) {
      text += "- &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + "]\n";
    }
    return text;
  };
  const std::string limit =
      "ERR yaml: exceeded maximum nesting depth of " + std::to_string(kMaxDepth);
  EXPECT_EQ(D(chain(kMaxDepth + 5)), limit);
  EXPECT_TRUE(Decode(chain(kMaxDepth - 5)));
  // Merge chains count as nesting too.
  std::string merges = "- &m0 {k: v}\n";
  for (int64_t i = 1; i < 3 * kMaxDepth; ++i) {
    merges += "- &m" + std::to_string(i) + " {<<: *m" + std::to_string(i - 1) + "}\n";
  }
  EXPECT_EQ(D(merges), limit);
}

}  // namespace
}  // namespace qx::conftree::yaml
