#include "framework/core/util/version.h"

#include <gtest/gtest.h>

namespace qx::util {
namespace {

TEST(VersionTest, Parsing) {
  Result<Version> v = ParseGeneric("v1.2");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Components(), (std::vector<uint64_t>{1, 2}));
  ASSERT_TRUE(ParseGeneric("1.02").has_value());
  EXPECT_EQ(ParseGeneric("  1.2.3.4-anything").value().Components().size(), 4u);

  Result<Version> s = ParseSemantic("1.2.3-beta.1+build.5");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->PreRelease(), "beta.1");
  EXPECT_EQ(s->BuildMetadata(), "build.5");
  Result<Version> snap = ParseSemantic("1.2.3_SNAPSHOT");
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->Components(), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(snap->PreRelease(), "");

  struct Bad {
    bool semver;
    const char* text;
    const char* want;
  } bad[] = {
      {false, "01.2", R"(illegal zero-prefixed version component "01" in "01.2")"},
      {false, "x1.2", R"(could not parse "x1.2" as version)"},
      {false, "1", R"(illegal version string "1")"},
      {true, "1.2", R"(illegal version string "1.2")"},
      {true, "1.02.3", R"(illegal zero-prefixed version component "02" in "1.02.3")"},
      {true, "1.2.3-rc.01", R"(illegal zero-prefixed version component "01" in "1.2.3-rc.01")"},
      {true, "1.2.3~x", R"(could not parse pre-release/metadata (~x) in version "1.2.3~x")"},
      {false, "1.99999999999999999999",
       R"(illegal non-numeric version component "99999999999999999999" in "1.99999999999999999999": parsing "99999999999999999999": value out of range)"},
  };
  for (const Bad& b : bad) {
    Result<Version> r = b.semver ? ParseSemantic(b.text) : ParseGeneric(b.text);
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_EQ(r.error().Message(), b.want);
  }
}

TEST(VersionTest, Comparing) {
  struct Case {
    bool semver;
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {true, "1.2.3", "1.2.3-rc.1", 1},
      {true, "1.2.3-rc.2", "1.2.3-rc.10", -1},
      // A numeric identifier past 64 bits is still a number larger than the shorter ones.
      {true, "1.2.3-rc.18446744073709551616", "1.2.3-rc.1", 1},
      {true, "1.2.3-99999999999999999999", "1.2.3-99999999999999999998", 1},
      {true, "1.2.3-alpha", "1.2.3-alpha.1", -1},
      {true, "1.2.3-alpha", "1.2.3-beta", -1},
      {true, "1.2.3+b1", "1.2.3+b2", 0},
      {true, "2.0.0", "1.9.9", 1},
      {false, "1.2", "1.2.0", 0},
      {false, "1.2.1", "1.2", 1},
      {false, "1.2", "1.10", -1},
      {false, "1.2.0.0", "1.2", 0},
  };
  for (const Case& c : cases) {
    Result<Version> v = c.semver ? ParseSemantic(c.a) : ParseGeneric(c.a);
    ASSERT_TRUE(v.has_value()) << c.a;
    Result<int> r = v->Compare(c.b);
    ASSERT_TRUE(r.has_value()) << c.b;
    EXPECT_EQ(*r, c.want) << c.a << " vs " << c.b;
  }
  Result<int> err = ParseGeneric("1.2").value().Compare("nope");
  EXPECT_FALSE(err.has_value());
}

}  // namespace
}  // namespace qx::util
