#include "domain/variables.h"

#include <gtest/gtest.h>
#include <roaring/roaring.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "domain/random.h"
#include "domain/replacer.h"
#include "domain/tables.h"
#include "domain/time_layout.h"
#include "framework/lib/conftree/yaml/resolve.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/matchers.h"

namespace qx::domain {
namespace {

using ::qx::testing::IsOk;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2026-03-04 05:06:07.089 UTC, a Wednesday.
const WallTime kMoment = WallTime(seconds(1772600767)) + nanoseconds(89000000);

Zone MustLoad(std::string_view name) {
  Result<Zone> z = Zone::Load(name);
  if (!z) throw Panic(std::string(z.error().Message()));
  return *z;
}

// Prepares a request set of the given variables (tables cleared first).
void Prepare(std::vector<Variable> variables) {
  LoaderConfig set;
  set.runner.reset_context = true;
  set.variables = std::move(variables);
  Error err = set.Init();
  ASSERT_THAT(err, IsOk()) << err.Message();
}

Variable Var(std::string type, std::string name) {
  Variable v;
  v.type = std::move(type);
  v.name = std::move(name);
  return v;
}

std::string Value(std::string_view name, const util::MapStr* ctx = nullptr) {
  Result<std::string> r = GetVariable(ctx, name);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r ? *r : std::string();
}

std::string ErrorOf(std::string_view name) {
  Result<std::string> r = GetVariable(nullptr, name);
  EXPECT_FALSE(r.has_value()) << *r;
  return r ? std::string() : std::string(r.error().Message());
}

class VariablesTest : public ::testing::Test {
 protected:
  runtime::VirtualClock clock_{kMoment};  // stands still: every reading is kMoment
  ScopedLocalZone zone_{MustLoad("America/New_York")};
};

TEST_F(VariablesTest, TimeValuesFromAFixedClockAndZone) {
  Variable fmt = Var("now_with_format", "fmt");
  fmt.format = "Mon Jan _2 15:04:05 MST 2006";
  Prepare({Var("now_utc", "utc"), Var("now_local", "local"), Var("now_utc_lite", "lite"),
           Var("now_unix", "s"), Var("now_unix_in_ms", "ms"), Var("now_unix_in_micro", "us"),
           Var("now_unix_in_nano", "ns"), fmt});
  EXPECT_EQ(Value("utc"), "2026-03-04 05:06:07.089 +0000 UTC");
  EXPECT_EQ(Value("local"), "2026-03-04 00:06:07.089 -0500 EST");
  EXPECT_EQ(Value("lite"), "2026-03-04T05:06:07.089");
  EXPECT_EQ(Value("s"), "1772600767");
  EXPECT_EQ(Value("ms"), "1772600767089");
  EXPECT_EQ(Value("us"), "1772600767089000");
  EXPECT_EQ(Value("ns"), "1772600767089000000");
  EXPECT_EQ(Value("fmt"), "Wed Mar  4 00:06:07 EST 2026");
}

TEST(TimeLayoutTest, ReferenceElements) {
  const Zone utc = Zone::UTC();
  const Zone kolkata = MustLoad("Asia/Kolkata");  // +05:30
  struct Case {
    std::string_view layout;
    const Zone* zone;
    std::string_view want;
  };
  const Case cases[] = {
      {"2006-01-02T15:04:05Z07:00", &utc, "2026-03-04T05:06:07Z"},
      {"2006-01-02T15:04:05Z07:00", &kolkata, "2026-03-04T10:36:07+05:30"},
      {"06 1 2 3 4 5 PM pm", &utc, "26 3 4 5 6 7 AM am"},
      {"January Jan Monday Mon", &utc, "March Mar Wednesday Wed"},
      {"03:04 PM", &kolkata, "10:36 AM"},
      {"-0700|-07:00|-07|-070000|-07:00:00", &kolkata, "+0530|+05:30|+05|+053000|+05:30:00"},
      {"Z0700 Z07 MST", &utc, "Z Z UTC"},
      {"002 __2 _2", &utc, "063  63  4"},
      {".000|.999|,000000|.9|.000000000", &utc, ".089|.089|,089000||.089000000"},
      {"Month Monthly _2006", &utc, "Month Monthly _2026"},  // a lower-case letter after Mon
      {"15h 04m 05.0000s", &utc, "05h 06m 07.0890s"},
      {"no elements here!", &utc, "no elements here!"},
      {"", &utc, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLayout(kMoment, *c.zone, c.layout), c.want) << c.layout;
  }
  // No fraction at a whole second; the full text drops it with its point.
  EXPECT_EQ(FormatLayout(WallTime(seconds(0)), utc, kFullTimeLayout),
            "1970-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(FormatLayout(WallTime(seconds(0)) + nanoseconds(120), utc, ".999999999"), ".00000012");
  EXPECT_EQ(FormatLayout(WallTime(seconds(43200)), utc, "3PM 03"), "12PM 12");
}

TEST_F(VariablesTest, SequencesWrapAtTheirMaximum) {
  Variable wrap = Var("sequence", "wrap");
  wrap.from = 10;
  wrap.to = 12;
  Variable big = Var("sequence64", "big");
  big.from = 9223372036854775806ULL;
  Prepare({wrap, Var("sequence", "plain"), big});
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) got.push_back(Value("wrap"));
  EXPECT_EQ(got, (std::vector<std::string>{"11", "12", "0", "1", "2"}));
  EXPECT_EQ(Value("plain"), "1");
  EXPECT_EQ(Value("plain"), "2");
  EXPECT_EQ(Value("big"), "9223372036854775807");
  EXPECT_EQ(Value("big"), "0");
}

TEST_F(VariablesTest, RangesCoverTheirSpanWithoutOverflow) {
  Variable five = Var("range", "five");
  five.from = 5;
  five.to = 5;
  Variable digit = Var("range", "digit");
  digit.from = 10;
  digit.to = 19;
  Variable full = Var("range", "full");
  full.to = UINT64_MAX;
  Prepare({five, digit, full});
  uint64_t next = 0;
  ScopedRandomSource source([&next] { return next; });
  next = 13;
  EXPECT_EQ(Value("five"), "5");
  EXPECT_EQ(Value("digit"), "13");  // 10 + 13 % 10
  next = UINT64_MAX;                // the whole 64-bit range: the draw itself
  EXPECT_EQ(Value("full"), "18446744073709551615");
  next = 0;
  EXPECT_EQ(Value("full"), "0");

  Variable inverted = Var("range", "bad");
  inverted.from = 2;
  inverted.to = 1;
  std::string out;
  EXPECT_EQ(AppendVariableValue(out, inverted).Message(),
            "variable [bad]: `to` 1 is below `from` 2");
}

TEST(RandomTest, BelowAndBetweenStayInBounds) {
  for (int i = 0; i < 1000; ++i) {
    EXPECT_LT(RandomBelow(7), 7u);
    uint64_t r = RandomBetween(100, 102);
    EXPECT_GE(r, 100u);
    EXPECT_LE(r, 102u);
  }
  EXPECT_EQ(RandomBelow(1), 0u);
}

TEST_F(VariablesTest, RandomArrays) {
  Variable quoted = Var("random_array", "quoted");
  quoted.variable_key = "one";
  quoted.size = 3;
  quoted.square_bracket = true;
  quoted.variable_type = "string";
  Variable bare = quoted;
  bare.name = "bare";
  bare.square_bracket = false;
  bare.variable_type = "";
  Variable single = quoted;
  single.name = "single";
  single.string_bracket = "'";
  Variable empties = bare;
  empties.name = "empties";
  empties.variable_key = "nothing";
  Variable bracketed_empties = empties;
  bracketed_empties.name = "bracketed_empties";
  bracketed_empties.square_bracket = true;
  Variable none = quoted;
  none.name = "none";
  none.size = 0;
  Variable self = bare;
  self.name = "self";
  self.variable_key = "self";
  Variable one = Var("list", "one");
  one.data = {"x"};
  Prepare(
      {quoted, bare, single, empties, bracketed_empties, none, self, one, Var("list", "nothing")});
  EXPECT_EQ(Value("quoted"), R"(["x","x","x"])");
  EXPECT_EQ(Value("bare"), "x,x,x");
  EXPECT_EQ(Value("single"), "['x','x','x']");
  // Empty elements add nothing, so no separator follows them.
  EXPECT_EQ(Value("empties"), "");
  EXPECT_EQ(Value("bracketed_empties"), "[]");
  EXPECT_EQ(Value("none"), "[]");
  EXPECT_EQ(ErrorOf("self"), "variable [self] refers to itself through random_array");
}

TEST_F(VariablesTest, LookupsReplacementsAndUnknowns) {
  Variable cat = Var("list", "animal");
  cat.data = {"cat"};
  cat.replace = {{"a", "b"}};
  Variable two = Var("list", "two");
  two.data = {"first", "second"};
  Prepare({cat, two, Var("nonsense", "odd"), Var("uuid", "id"), Var("now_with_format", "nofmt")});
  EXPECT_EQ(Value("animal"), "cbt");
  EXPECT_EQ(Value("missing"), "not_found");
  EXPECT_EQ(Value("odd"), "invalid_variable_type");
  EXPECT_EQ(Value("id").size(), 20u);
  EXPECT_NE(Value("id"), Value("id"));
  {
    ScopedRandomSource source([] { return uint64_t{1}; });
    EXPECT_EQ(Value("two"), "second");
  }
  EXPECT_EQ(ErrorOf("nofmt"),
            "date format is not set, [{now_with_format nofmt  []  false  0 0 map[] 0   false }]");

  // The context comes first, by whole key or dotted path; values print in their plain form.
  util::MapStr ctx{{"animal", "dog"},
                   {"user", value::Map{{"id", 7}, {"tags", value::List{"a", "b"}}}},
                   {"a.b", "whole"},
                   {"nil", nullptr}};
  EXPECT_EQ(Value("animal", &ctx), "dog");
  EXPECT_EQ(Value("user.id", &ctx), "7");
  EXPECT_EQ(Value("user.tags", &ctx), "[a b]");
  EXPECT_EQ(Value("a.b", &ctx), "whole");
  EXPECT_EQ(Value("nil", &ctx), "");
  EXPECT_EQ(Value("two", &ctx).empty(), false);  // not in the context: the variable
}

TEST_F(VariablesTest, BitmapsInThePortableFormat) {
  Variable empty = Var("int_array_bitmap", "empty");
  Variable same = Var("int_array_bitmap", "same");
  same.from = 5;
  same.to = 5;
  same.size = 3;
  Variable wide = Var("int_array_bitmap", "wide");
  wide.from = (uint64_t{1} << 32) + 1;  // cut to 32 bits: 1 and 2
  wide.to = (uint64_t{1} << 32) + 2;
  wide.size = 50;
  Prepare({empty, same, wide});
  EXPECT_EQ(Value("empty"), "OjAAAAAAAAA=");

  auto decode = [](const std::string& b64) {
    std::string raw;
    EXPECT_TRUE(conftree::yaml::DecodeBase64(b64, &raw)) << b64;
    roaring_bitmap_t* bm = roaring_bitmap_portable_deserialize_safe(raw.data(), raw.size());
    std::vector<uint32_t> out;
    if (bm == nullptr) return out;
    out.resize(roaring_bitmap_get_cardinality(bm));
    roaring_bitmap_to_uint32_array(bm, out.data());
    roaring_bitmap_free(bm);
    return out;
  };
  EXPECT_EQ(decode(Value("same")), (std::vector<uint32_t>{5}));
  std::vector<uint32_t> w = decode(Value("wide"));
  ASSERT_FALSE(w.empty());
  for (uint32_t x : w) EXPECT_TRUE(x == 1 || x == 2) << x;
}

TEST_F(VariablesTest, ManyThreadsShareCountersAndTables) {
  Variable who = Var("list", "who");
  who.data = {"a", "b", "c"};
  Variable arr = Var("random_array", "arr");
  arr.variable_key = "seq";
  arr.size = 2;
  Prepare({Var("sequence64", "seq"), who, arr});
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] {
      std::string out;
      for (int i = 0; i < kEach; ++i) {
        out.clear();
        if (AppendVariable(out, nullptr, "arr") || AppendVariable(out, nullptr, "who")) return;
        got[t].push_back(out);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Every counter value handed out exactly once, each list draw one of the values.
  std::vector<bool> seen(2 * kThreads * kEach + 1);
  for (const auto& values : got) {
    ASSERT_EQ(values.size(), static_cast<size_t>(kEach));
    for (const std::string& v : values) {
      size_t comma = v.find(',');
      ASSERT_NE(comma, std::string::npos) << v;
      uint64_t first = std::stoull(v.substr(0, comma));
      size_t used = 0;
      uint64_t second = std::stoull(v.substr(comma + 1), &used);
      std::string drawn = v.substr(comma + 1 + used);
      EXPECT_TRUE(drawn == "a" || drawn == "b" || drawn == "c") << v;
      for (uint64_t n : {first, second}) {
        ASSERT_LT(n, seen.size());
        EXPECT_FALSE(seen[n]) << n;
        seen[n] = true;
      }
    }
  }
}

TEST(ReplacerTest, OnePassLeftToRightLongestFirst) {
  Replacer r({{"a", "b"}, {"aa", "x"}, {"b", "a"}, {"", "never"}});
  EXPECT_EQ(r.Replace("cat"), "cbt");
  EXPECT_EQ(r.Replace("aaa"), "xb");  // no overlap; the longer key wins at one place
  EXPECT_EQ(r.Replace("ab"), "ba");   // replacements are not searched again
  EXPECT_EQ(r.Replace(""), "");
}

}  // namespace
}  // namespace qx::domain
