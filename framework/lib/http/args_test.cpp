#include "framework/lib/http/args.h"

#include <gtest/gtest.h>

#include "framework/lib/http/conv.h"

namespace qx::http {
namespace {

TEST(ArgsTest, ParseKeepsBareKeysAndEmptyValues) {
  Args a;
  a.Parse("a=1&b&c=");
  ASSERT_EQ(a.Len(), 3u);
  EXPECT_EQ(a.Peek("a"), "1");
  EXPECT_EQ(a.Peek("b"), "");
  EXPECT_TRUE(a.list()[1].no_value);
  EXPECT_FALSE(a.list()[2].no_value);
  EXPECT_EQ(a.QueryString(), "a=1&b&c=");

  a.Parse("&&a=b=c&&");
  ASSERT_EQ(a.Len(), 1u);
  EXPECT_EQ(a.Peek("a"), "b=c");
  EXPECT_EQ(a.String(), "a=b%3Dc");

  a.Parse("=&=x&k=a+b%20c%zz");
  ASSERT_EQ(a.Len(), 2u);
  EXPECT_EQ(a.Peek(""), "x");
  EXPECT_EQ(a.Peek("k"), "a b c%zz");
  EXPECT_FALSE(a.Peek("missing").has_value());
}

TEST(ArgsTest, ParseOfOwnQueryStringIsSafe) {
  Args a;
  a.Add("x", "1 2");
  a.Add("y", "&");
  a.Parse(a.QueryString());
  EXPECT_EQ(a.Peek("x"), "1 2");
  EXPECT_EQ(a.Peek("y"), "&");
}

TEST(ArgsTest, AddSetDelPeekMulti) {
  Args a;
  a.Add("x", "1");
  a.Add("x", "2");
  EXPECT_EQ(a.Peek("x"), "1");
  EXPECT_EQ(a.PeekMulti("x"), (std::vector<std::string_view>{"1", "2"}));
  a.Set("x", "3");
  EXPECT_EQ(a.PeekMulti("x"), (std::vector<std::string_view>{"3", "2"}));
  a.Del("x");
  EXPECT_EQ(a.Len(), 0u);
  EXPECT_FALSE(a.Has("x"));

  a.Set("k", "v");
  a.SetNoValue("k");
  EXPECT_EQ(a.QueryString(), "k");
  a.SetUint("n", 42);
  EXPECT_EQ(a.QueryString(), "k&n=42");
}

TEST(ArgsTest, ResetReusesStorage) {
  Args a;
  a.Add("key-long-enough-to-leave-inline-storage", "value-long-enough-to-leave-inline");
  const char* key_storage = a.list()[0].key.data();
  a.Reset();
  a.Add("another-key-long-enough-to-leave-it", "v");
  EXPECT_EQ(a.list()[0].key.data(), key_storage);
}

TEST(ArgsTest, TypedGetters) {
  Args a;
  a.Parse("u=007&bad=12a&x=x12&f=1.5e3&e=&b1=yes&b2=on&b3=Y%20");
  EXPECT_EQ(*a.GetUint("u"), 7);
  EXPECT_EQ(a.GetUint("bad").error(), kErrUnexpectedTrailingChar);
  EXPECT_EQ(a.GetUint("x").error(), kErrUnexpectedTrailingChar);
  EXPECT_EQ(a.GetUint("missing").error(), kErrNoArgValue);
  EXPECT_EQ(a.GetUint("e").error(), kErrNoArgValue);
  EXPECT_EQ(a.GetUintOrZero("bad"), 0);
  EXPECT_DOUBLE_EQ(*a.GetUfloat("f"), 1500);
  EXPECT_EQ(a.GetUfloatOrZero("missing"), 0);
  EXPECT_TRUE(a.GetBool("b1"));
  EXPECT_FALSE(a.GetBool("b2"));
  EXPECT_FALSE(a.GetBool("b3"));
  EXPECT_FALSE(a.GetBool("missing"));
}

TEST(ArgsTest, SortByKeyThenValueStably) {
  Args a;
  a.Parse("k=b&k=a&j=z&k=a");
  a.Sort([](std::string_view x, std::string_view y) { return x < y ? -1 : (x == y ? 0 : 1); });
  EXPECT_EQ(a.QueryString(), "j=z&k=a&k=a&k=b");
}

TEST(ArgsTest, CopyToCopiesFlags) {
  Args a, b;
  a.Parse("a&b=1");
  b.Add("old", "x");
  a.CopyTo(b);
  EXPECT_EQ(b.QueryString(), "a&b=1");
}

}  // namespace
}  // namespace qx::http
