#include "platform/value/value.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace qx::value {
namespace {

TEST(ValueTest, KindsAndPayloads) {
  EXPECT_EQ(Value().kind(), Kind::kNull);
  EXPECT_EQ(Value(nullptr).kind(), Kind::kNull);
  EXPECT_TRUE(Value(true).AsBool());
  EXPECT_EQ(Value(-5).kind(), Kind::kInt);
  EXPECT_EQ(Value(-5).AsInt(), -5);
  EXPECT_EQ(Value(int64_t{INT64_MIN}).AsInt(), INT64_MIN);
  EXPECT_EQ(Value(5u).kind(), Kind::kUint);
  EXPECT_EQ(Value(UINT64_MAX).AsUint(), UINT64_MAX);
  EXPECT_EQ(Value(2.5).kind(), Kind::kDouble);
  EXPECT_EQ(Value(2.5f).AsDouble(), 2.5);
  EXPECT_EQ(Value("x").kind(), Kind::kString);
  EXPECT_EQ(Value::Bytes("x").kind(), Kind::kBytes);
  EXPECT_EQ(Value::NewList().kind(), Kind::kList);
  EXPECT_EQ(Value::NewMap().kind(), Kind::kMap);
  // Asking for another kind gives the zero value, not garbage.
  EXPECT_EQ(Value("abc").AsInt(), 0);
  EXPECT_EQ(Value(3).AsDouble(), 0);
  EXPECT_EQ(Value(3).AsString(), "");
  EXPECT_FALSE(Value(1).AsBool());
}

TEST(ValueTest, TextsInlineAndShared) {
  // 14 bytes stay inline, 15 go to a shared block; both read back exactly, including NULs.
  for (std::string s : {std::string(), std::string(14, 'a'), std::string(15, 'b'),
                        std::string("a\0b", 3), std::string(1000, 'z')}) {
    Value v(s);
    EXPECT_EQ(v.AsString(), s);
    Value copy = v;
    Value moved = std::move(v);
    EXPECT_EQ(copy.AsString(), s);
    EXPECT_EQ(moved.AsString(), s);
    EXPECT_TRUE(v.is_null());  // NOLINT: moved-from values are null
    copy = moved;
    const Value& self = copy;  // self-assignment, through a name compilers do not flag
    copy = self;
    EXPECT_EQ(copy.AsString(), s);
    EXPECT_EQ(copy.Size(), s.size());
  }
}

TEST(ValueTest, ListsAndMapsAreSharedByReference) {
  List l{1, "two"};
  Value held = l;
  l.Append(3.0);
  ASSERT_EQ(held.Size(), 3u);
  EXPECT_EQ(held.Items()[2], Value(3.0));

  Map m;
  Value doc = m;
  Value other = doc;
  m.Put("k", held);
  ASSERT_NE(other.Find("k"), nullptr);
  other.AsMap().Put("z", 1);
  EXPECT_TRUE(m.Contains("z"));
  EXPECT_TRUE(doc.AsMap().SameAs(m));

  // Clone copies all the way down.
  Value clone = doc.Clone();
  EXPECT_EQ(clone, doc);
  clone.AsMap().Find("k")->AsList().Append(4);
  EXPECT_EQ(held.Size(), 3u);
  EXPECT_NE(clone, doc);
}

TEST(ValueTest, MapKeepsKeysSortedAndUnique) {
  Map m;
  EXPECT_TRUE(m.Put("b", 1).is_null());
  m.Put("a", 2);
  m.Put("\xc3\xa9", 3);  // bytes above 0x7F sort after ASCII
  m.Put("B", 4);
  Value old = m.Put("b", 5);
  EXPECT_EQ(old, Value(1));
  std::string order;
  for (const auto& e : m) order += e.key + ",";
  EXPECT_EQ(order, "B,a,b,\xc3\xa9,");
  EXPECT_EQ(*m.Find("b"), Value(5));
  EXPECT_EQ(m.Find("c"), nullptr);
  Value erased;
  EXPECT_TRUE(m.Erase("a", &erased));
  EXPECT_EQ(erased, Value(2));
  EXPECT_FALSE(m.Erase("a"));
  m["new"] = "v";
  EXPECT_EQ(m.Find("new")->AsString(), "v");
  EXPECT_EQ(m.size(), 4u);
}

TEST(ValueTest, FromEntriesSortsAndLastDuplicateWins) {
  std::vector<MapEntry> es;
  es.push_back({"z", 1});
  es.push_back({"a", 2});
  es.push_back({"z", 3});
  es.push_back({"m", 4});
  es.push_back({"a", 5});
  Map m = Map::FromEntries(std::move(es));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.entries()[0].key, "a");
  EXPECT_EQ(*m.Find("a"), Value(5));
  EXPECT_EQ(*m.Find("z"), Value(3));
  Map init{{"y", 1}, {"x", 2}, {"y", 3}};
  EXPECT_EQ(init.entries()[0].key, "x");
  EXPECT_EQ(*init.Find("y"), Value(3));
}

TEST(ValueTest, FromEntriesOfManyUnsortedKeys) {
  // More entries than the small-map sort handles, in a scrambled order, every key twice.
  std::vector<MapEntry> es;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 150; ++i) {
      int k = (i * 37) % 150;
      es.push_back({"key" + std::to_string(k), round * 1000 + k});
    }
  }
  Map m = Map::FromEntries(std::span<MapEntry>(es));
  ASSERT_EQ(m.size(), 150u);
  for (size_t i = 1; i < m.size(); ++i) EXPECT_LT(m.entries()[i - 1].key, m.entries()[i].key);
  EXPECT_EQ(*m.Find("key7"), Value(1007));  // the later duplicate wins
  EXPECT_EQ(*m.Find("key149"), Value(1149));
}

TEST(ValueTest, EqualityKeepsNumberKinds) {
  EXPECT_NE(Value(200), Value(200.0));
  EXPECT_NE(Value(200), Value(200u));
  EXPECT_NE(Value("a"), Value::Bytes("a"));
  EXPECT_EQ(Value(List{1, Map{{"k", "v"}}}), Value(List{1, Map{{"k", "v"}}}));
  EXPECT_NE(Value(List{1, 2}), Value(List{2, 1}));
  EXPECT_NE(Value(Map{{"a", 1}}), Value(Map{{"b", 1}}));
  EXPECT_EQ(Value(), Value(nullptr));
}

// A mark is seen only by the reader that asks: copies and clones keep it, contents, kind and
// equality ignore it, and no unmarked text or map reads as marked.
TEST(ValueTest, MarksStayOnTheHandleOnly) {
  Map m{{"k", 1}};
  Value doc = Value::Document(m);
  Value copy = doc;
  EXPECT_TRUE(copy.is_document());
  EXPECT_TRUE(doc.Clone().is_document());
  EXPECT_FALSE(Value(m).is_document());
  EXPECT_TRUE(doc.AsMap().SameAs(m));
  EXPECT_EQ(doc, Value(m));

  Value t = Value::TimeText("1970-01-01T00:00:00Z");
  EXPECT_TRUE(t.is_time());
  EXPECT_TRUE(Value(t).is_time());
  EXPECT_EQ(t.AsString(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(t, Value("1970-01-01T00:00:00Z"));
  EXPECT_TRUE(Value::TimeText("short").is_time());
  for (const Value& plain : {Value("\x01x"), Value(std::string(40, '\x01')), Value::NewMap()}) {
    EXPECT_FALSE(plain.is_time());
    EXPECT_FALSE(plain.is_document());
  }
}

TEST(ValueTest, DeeplyNestedValuesAreFreedWithoutDeepRecursion) {
  Value root = Value::NewList();
  {
    List cur = root.AsList();
    for (int i = 0; i < 200000; ++i) {
      Map m;
      cur.Append(m);
      List next;
      m.Put("next", next);
      cur = next;
    }
  }
  root = Value();  // frees 400000 nested containers; a recursive free would overflow the stack
  EXPECT_TRUE(root.is_null());
}

TEST(ValueTest, ConcurrentCopiesOfSharedValues) {
  Value doc = Map{{"items", List{std::string(40, 'x'), 2}}};
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      Value copy = doc;
      Value items = *copy.Find("items");
      ASSERT_EQ(items.Items()[0].AsString().size(), 40u);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(doc.Find("items")->Size(), 2u);
}

}  // namespace
}  // namespace qx::value
