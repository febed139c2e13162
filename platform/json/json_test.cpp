#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/testing/matchers.h"

namespace qx::json {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::IsOk;

using value::Kind;
using value::List;
using value::Map;
using value::Value;

std::string MustWrite(const Value& v) {
  auto r = Write(v);
  EXPECT_THAT(r, IsOk());
  return r.has_value() ? *r : std::string();
}

Value MustRead(std::string_view text, ReadOptions o = {}) {
  auto r = Read(text, o);
  EXPECT_THAT(r, IsOk()) << text;
  return r.has_value() ? *r : Value();
}

TEST(JsonTest, RoundTripsToCanonicalText) {
  struct {
    std::string_view in, out;
  } cases[] = {
      {R"({"a":[1,2.5,"x",true,false,null],"b":{}})",
       R"({"a":[1,2.5,"x",true,false,null],"b":{}})"},
      {R"( { "b" : 1 , "a" : { "d" : [ ] , "c" : "" } } )", R"({"a":{"c":"","d":[]},"b":1})"},
      {R"({"z":1,"a":2,"z":3})", R"({"a":2,"z":3})"},
      {R"("caf\u00e9 \ud83d\ude00\n\"q\"\/")", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\\n\\\"q\\\"/\""},
      {R"(["<b>&amp;"])", R"(["\u003cb\u003e\u0026amp;"])"},
      {R"([1e2,-0.5,1E-7,12345678901234567890123])", R"([100,-0.5,1e-7,1.2345678901234568e+22])"},
      {"\"\\u2028\xe2\x80\xa9\"", R"("\u2028\u2029")"},
      {R"({"n":"123456789012345678901234567890"})", R"({"n":"123456789012345678901234567890"})"},
      {"  7 ", "7"},
      {"\"\\u0000\"", R"("\u0000")"},
  };
  for (const auto& c : cases) {
    Value v = MustRead(c.in);
    std::string text = MustWrite(v);
    EXPECT_EQ(text, c.out) << c.in;
    // What was written reads back to an equal value.
    EXPECT_EQ(MustRead(text), v) << c.in;
  }
}

TEST(JsonTest, StringEscapes) {
  struct {
    std::string_view in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\"\\\n\r\t", R"("\"\\\n\r\t")"},
      {std::string_view("\x01\x1f\b\f\0", 5), R"("\u0001\u001f\u0008\u000c\u0000")"},
      {"\x7f/", "\"\x7f/\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"caf\xc3\xa9\xf0\x9f\x98\x80", "\"caf\xc3\xa9\xf0\x9f\x98\x80\""},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xe2\x82", R"("\ufffd\ufffd")"},            // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustWrite(Value(c.in)), c.want) << c.in;
  }
  std::string out;
  AppendString(out, "<&>", false);
  EXPECT_EQ(out, "\"<&>\"");
  WriteOptions no_html;
  no_html.escape_html = false;
  EXPECT_EQ(*Write(Value(Map{{"<k>", "&"}}), no_html), R"({"<k>":"&"})");
  // Keys are escaped like texts.
  EXPECT_EQ(MustWrite(Value(Map{{"<k>", 1}})), R"({"\u003ck\u003e":1})");
}

TEST(JsonTest, NumberForms) {
  struct {
    Value in;
    std::string_view want;
  } cases[] = {
      {1.0, "1"},
      {200.0, "200"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {-0.0, "-0"},
      {123456789.0, "123456789"},
      {1e20, "100000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},
      {1.2345678901234567e20, "123456789012345670000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {Value::Bytes("hi!"), R"("aGkh")"},
      {Value::Bytes("hi"), R"("aGk=")"},
      {Value::Bytes("h"), R"("aA==")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustWrite(c.in), c.want);
  }
}

TEST(JsonTest, NonFiniteFloatsAreRefused) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out = "keep";
    Error err = Append(out, Value(Map{{"a", 1}, {"b", List{d}}}), {});
    ASSERT_TRUE(err);
    EXPECT_THAT(err, ErrorIs(kErrUnsupportedValue));
    EXPECT_EQ(out, "keep");
  }
  EXPECT_EQ(Write(Value(std::nan(""))).error().Message(), "json: unsupported value: NaN");
  EXPECT_EQ(Write(Value(-std::numeric_limits<double>::infinity())).error().Message(),
            "json: unsupported value: -Inf");
}

TEST(JsonTest, IndentedForm) {
  Value v = Map{{"c", List{}}, {"a", List{1, Map{{"k", "v"}}}}, {"b", Map{}}};
  EXPECT_EQ(*WriteIndent(v, "", "  "),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": []\n"
            "}");
  EXPECT_EQ(*WriteIndent(Value(List{1, 2}), ">", "\t"), "[\n>\t1,\n>\t2\n>]");
  EXPECT_EQ(*WriteIndent(Value("x"), "", "  "), R"("x")");
}

TEST(JsonTest, NumbersReadAsFloatsUnlessExactIsAsked) {
  Value v = MustRead("[1, -2, 18446744073709551615, 1.5, 123456789012345678901234567890]");
  for (const Value& item : v.Items()) EXPECT_EQ(item.kind(), Kind::kDouble);
  EXPECT_EQ(v.Items()[1].AsDouble(), -2.0);
  EXPECT_EQ(v.Items()[4].AsDouble(), 1.2345678901234568e29);

  ReadOptions exact;
  exact.exact_integers = true;
  Value e = MustRead("[1, -2, 18446744073709551615, 1.5, -9223372036854775809, 1e2]", exact);
  ASSERT_EQ(e.Size(), 6u);
  EXPECT_EQ(e.Items()[0], Value(int64_t{1}));
  EXPECT_EQ(e.Items()[1], Value(int64_t{-2}));
  EXPECT_EQ(e.Items()[2], Value(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(e.Items()[3], Value(1.5));
  EXPECT_EQ(e.Items()[4], Value(-9223372036854775809.0));
  EXPECT_EQ(e.Items()[5], Value(100.0));
}

TEST(JsonTest, NegativeZeroKeepsItsSign) {
  ReadOptions exact;
  exact.exact_integers = true;
  for (ReadOptions o : {ReadOptions{}, exact}) {
    for (std::string_view text : {"-0", "-0.0", "-0e0", "[-0]", "{\"a\":-0}", " -0 "}) {
      Value v = MustRead(text, o);
      const Value& n = v.kind() == Kind::kList  ? v.Items()[0]
                       : v.kind() == Kind::kMap ? *v.Find("a")
                                                : v;
      ASSERT_EQ(n.kind(), Kind::kDouble) << text;
      EXPECT_TRUE(std::signbit(n.AsDouble())) << text;
      // Written and read again, the sign stays.
      Value back = MustRead(MustWrite(v), o);
      EXPECT_EQ(MustWrite(back), MustWrite(v)) << text;
    }
  }
  EXPECT_EQ(MustWrite(MustRead("[-0.0,0,-0]")), "[-0,0,-0]");
  // A "-0" inside a text, a date and a zero with a sign in an exponent are left alone.
  Value v = MustRead(R"({"d":"2024-01-05","s":"a -0 b","x":1e-0,"y":0})", exact);
  EXPECT_EQ(v.Find("s")->AsString(), "a -0 b");
  EXPECT_EQ(v.Find("d")->AsString(), "2024-01-05");
  EXPECT_EQ(*v.Find("x"), Value(1.0));
  EXPECT_EQ(*v.Find("y"), Value(int64_t{0}));
  // Malformed zeros stay errors.
  for (std::string_view bad : {"-00", "-01", "[-0,]", "-0."}) {
    EXPECT_FALSE(Read(bad).has_value()) << bad;
  }
}

// Integers too wide for 64 bits read as floats; digits of a fraction or an exponent are not
// an integer of their own, however long.
TEST(JsonTest, WideIntegerRepairTouchesOnlyIntegers) {
  Value v = MustRead("[0.000000000000000000001,99999999999999999999]");
  ASSERT_EQ(v.Size(), 2u);
  EXPECT_EQ(v.Items()[0], Value(1e-21));
  EXPECT_EQ(v.Items()[1], Value(1e20));
  Value w = MustRead(
      "[1.000000000000000000000000001e00000000000000000000001,-99999999999999999999,"
      "\"99999999999999999999\",1E+000000000000000000002]");
  EXPECT_EQ(MustWrite(w), R"([10,-100000000000000000000,"99999999999999999999",100])");
}

TEST(JsonTest, InvalidUtf8InStringsReadsAsReplacement) {
  Value v = MustRead(
      "{\"k\":\"a\xff"
      "b\"}");
  EXPECT_EQ(v.Find("k")->AsString(),
            "a\xef\xbf\xbd"
            "b");
}

// An escaped surrogate without its partner is valid JSON (a cut emoji) and reads as U+FFFD;
// a pair reads as its one character.
TEST(JsonTest, LoneSurrogateEscapesReadAsReplacement) {
  Value v = MustRead(R"({"a":"x\ud83d","b":"\ude00y","c":"\ud83d\ud83d\ude00","d":"\\ud800",)"
                     R"("e":"\ud800\u0041","f":["\udbff"]})");
  EXPECT_EQ(v.Find("a")->AsString(), "x\xef\xbf\xbd");
  EXPECT_EQ(v.Find("b")->AsString(), "\xef\xbf\xbdy");
  EXPECT_EQ(v.Find("c")->AsString(), "\xef\xbf\xbd\xf0\x9f\x98\x80");
  EXPECT_EQ(v.Find("d")->AsString(), "\\ud800");
  EXPECT_EQ(v.Find("e")->AsString(),
            "\xef\xbf\xbd"
            "A");
  EXPECT_EQ(MustWrite(*v.Find("f")), "[\"\xef\xbf\xbd\"]");
}

TEST(JsonTest, MalformedTextsGiveErrors) {
  std::string deep(2000, '[');
  deep += std::string(2000, ']');
  std::vector<std::string> cases = {
      "",        "   ",     "{",        "[1,]",   R"({"a" 1})", "{} x",
      "1 2",     "nul",     "\"abc",    "01",     "1e400",      "[1 2]",
      "{'a':1}", R"("\x")", "\xff",     "[\xff]", "{\"a\":}",   "-",
      ".5",      "+1",      "[\"\t\"]", deep,     R"("\u12")",  std::string("[1]\0", 4),
  };
  for (const std::string& text : cases) {
    auto r = Read(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_TRUE(Is(r.error(), kErrSyntax)) << text;
    EXPECT_EQ(r.error().Message().substr(0, 14), "invalid JSON: ") << r.error().Message();
  }
  // The parser is still usable after failures.
  EXPECT_EQ(MustRead("[true]"), Value(List{true}));
}

TEST(JsonTest, DeepDocumentsReadAndWriteWithoutRecursion) {
  std::string text(1000, '[');
  text += std::string(1000, ']');
  Value v = MustRead(text);
  EXPECT_EQ(MustWrite(v), text);
}

TEST(JsonTest, SelfHoldingListIsRefused) {
  List l;
  l.Append(l);
  auto r = Write(Value(l));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), ErrorIs(kErrUnsupportedValue));
  l.Clear();  // break the cycle
}

TEST(JsonTest, DocumentLookups) {
  Value doc = MustRead(R"({"code":0,"msg":"ok","data":{"id":"a1","tags":["x","y"]}})");
  ASSERT_TRUE(doc.is_map());
  EXPECT_EQ(doc.Find("msg")->AsString(), "ok");
  EXPECT_EQ(doc.Find("code")->AsDouble(), 0.0);
  const Value* data = doc.Find("data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Find("tags")->Items()[1].AsString(), "y");
  EXPECT_EQ(doc.Find("missing"), nullptr);
}

}  // namespace
}  // namespace qx::json
