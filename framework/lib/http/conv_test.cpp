#include "framework/lib/http/conv.h"

#include <gtest/gtest.h>

#include "platform/io/io.h"

namespace qx::http {
namespace {

TEST(ConvTest, ParseUint) {
  struct Case {
    std::string_view in;
    int64_t value;
    Error err;
  };
  const Case cases[] = {
      {"0", 0, {}},
      {"007", 7, {}},
      {"9223372036854775807", 9223372036854775807, {}},
      {"9223372036854775808", -1, kErrUnexpectedTrailingChar},
      {"", -1, kErrEmptyInt},
      {"12a", -1, kErrUnexpectedTrailingChar},
      {"x12", -1, kErrUnexpectedTrailingChar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<int64_t> r = ParseUint(c.in);
    if (c.err) {
      EXPECT_EQ(r.error(), c.err);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.value);
    }
  }
  ParsedUint p = ParseUintBuf("123 rest");
  EXPECT_EQ(p.value, 123);
  EXPECT_EQ(p.used, 3u);
  EXPECT_EQ(ParseUintBuf("x").err, kErrUnexpectedFirstChar);
  EXPECT_EQ(ParseUintBuf("99999999999999999999").err, kErrTooLongInt);
}

TEST(ConvTest, ParseUfloat) {
  struct Case {
    std::string_view in;
    double value;
    Error err;
  };
  const Case cases[] = {
      {"1.5e3", 1500, {}},
      {"2.5E-1", 0.25, {}},
      {"0.125", 0.125, {}},
      {"42", 42, {}},
      {"1e+2", 100, {}},
      {"", -1, kErrEmptyFloat},
      {"1e", -1, kErrUnexpectedFloatEnd},
      {"1.2.3", -1, kErrDuplicateFloatPoint},
      {"-1", -1, kErrUnexpectedFloatChar},
      {"1ex", -1, kErrInvalidFloatExponent},
      {"123456789012345678901234", 1.2345678901234568e23, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<double> r = ParseUfloat(c.in);
    if (c.err) {
      EXPECT_EQ(r.error(), c.err);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_DOUBLE_EQ(*r, c.value);
    }
  }
}

TEST(ConvTest, ReadHexInt) {
  io::StringReader src("1a2B\r\n");
  bufio::Reader r(&src);
  Result<int64_t> n = ReadHexInt(r);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 6699);
  EXPECT_EQ(*r.Peek(2), "\r\n");

  io::StringReader crlf("\r\n");
  bufio::Reader r2(&crlf);
  EXPECT_EQ(ReadHexInt(r2).error(), kErrEmptyHexNum);

  io::StringReader big("0123456789abcdef\r\n");
  bufio::Reader r3(&big);
  EXPECT_EQ(ReadHexInt(r3).error(), kErrTooLargeHexNum);

  io::StringReader tail("ff");
  bufio::Reader r4(&tail);
  EXPECT_EQ(*ReadHexInt(r4), 255);  // the end of input after digits ends the number
}

TEST(ConvTest, HexAndDecimalWriters) {
  std::string s;
  AppendHexInt(s, 0);
  s.push_back(' ');
  AppendHexInt(s, 0x1a2b);
  s.push_back(' ');
  AppendUint(s, 0);
  s.push_back(' ');
  AppendUint(s, 1234567890);
  EXPECT_EQ(s, "0 1a2b 0 1234567890");
  EXPECT_THROW(AppendUint(s, -1), Panic);
}

TEST(ConvTest, AppendHTTPDate) {
  std::string s;
  AppendHTTPDate(s, Time(std::chrono::seconds(1257894000)));
  EXPECT_EQ(s, "Tue, 10 Nov 2009 23:00:00 GMT");
  s.clear();
  AppendHTTPDate(s, Time(std::chrono::seconds(951782400)));  // leap day
  EXPECT_EQ(s, "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(ConvTest, QuotingAndDecoding) {
  std::string s;
  AppendQuotedArg(s, "a b&c=d/");
  EXPECT_EQ(s, "a+b%26c%3Dd%2F");
  s.clear();
  AppendQuotedArg(s, "\xc3\xa9");
  EXPECT_EQ(s, "%C3%A9");
  s.clear();
  AppendQuotedPath(s, "/a b+c;d=e@f?g");
  EXPECT_EQ(s, "/a%20b+c;d=e@f%3Fg");
  s.clear();
  AppendQuotedPath(s, "*");
  EXPECT_EQ(s, "*");

  struct Case {
    std::string_view in, plus, no_plus;
  };
  const Case cases[] = {
      {"a+b%20c%zz%4", "a b c%zz%4", "a+b c%zz%4"},
      {"%+", "%+", "%+"},
      {"plain", "plain", "plain"},
      {"%41%62", "Ab", "Ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string a, b;
    DecodeArgAppend(a, c.in);
    DecodeArgAppendNoPlus(b, c.in);
    EXPECT_EQ(a, c.plus);
    EXPECT_EQ(b, c.no_plus);
  }
}

}  // namespace
}  // namespace qx::http
