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

TEST(KVListTest, AppendOverResetEntriesHoldsOnlyTheNewContent) {
  // Each row is appended over the entry the row before it left in the same place.
  struct Entry {
    std::string_view key;
    std::string_view value;
    bool no_value;
  };
  const Entry before[] = {
      {"Date", "Fri, 18 Dec 2026 04:47:55 GMT", false},
      {"Connection", "keep-alive", false},
      {"a", "1", false},
      {"flag", "", true},
      {"x", "old", false},
      {"Same-Key", "a value longer than the inline storage of a string", false},
      {"k", "", false},
  };
  const Entry after[] = {
      {"Date", "Fri, 18 Dec 2026 04:47:56 GMT", false},  // same name, new value
      {"Connection", "keep-alive", false},               // both kept
      {"ab", "1", false},                                // longer name, same value
      {"flag", "set", false},                            // a value over a bare key
      {"x", "old", true},                                // a bare key over a value
      {"Same-Key", "short", false},
      {"", "", false},
  };
  KVList list;
  for (const Entry& e : before) list.Append(e.key, e.value, e.no_value);
  list.Reset();
  for (const Entry& e : after) list.Append(e.key, e.value, e.no_value);
  ASSERT_EQ(list.size(), std::size(after));
  for (size_t i = 0; i < std::size(after); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].key, after[i].key);
    EXPECT_EQ(list[i].value, after[i].no_value ? "" : after[i].value);
    EXPECT_EQ(list[i].no_value, after[i].no_value);
  }
  // Past the entries kept, the list grows as a new one does.
  list.Append("extra", "v");
  ASSERT_EQ(list.size(), std::size(after) + 1);
  EXPECT_EQ(list[std::size(after)].key, "extra");
  EXPECT_EQ(list[std::size(after)].value, "v");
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
