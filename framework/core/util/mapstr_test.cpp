#include "framework/core/util/mapstr.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/core/errors/errors.h"
#include "tests/testing/matchers.h"

namespace qx::util {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::IsOk;

using value::List;
using value::Map;
using value::Value;

MapStr Doc(std::string_view json) {
  Result<MapStr> m = MapStr::FromJSON(json);
  EXPECT_THAT(m, IsOk());
  return m.has_value() ? *m : MapStr();
}

std::string ErrorText(const Result<Value>& r) {
  return r.has_value() ? "(value)" : std::string(r.error().Message());
}

TEST(MapStr, WholeKeyComesFirst) {
  MapStr doc{{"a.b", 1}, {"a", Map{{"b", 2}}}};
  EXPECT_EQ(*doc.GetValue("a.b"), Value(1));
  ASSERT_THAT(doc.Delete("a.b"), IsOk());
  EXPECT_EQ(*doc.GetValue("a.b"), Value(2));
}

TEST(MapStr, PathErrors) {
  struct Case {
    const char* doc;
    const char* path;
    const char* error;
  };
  const Case kCases[] = {
      {R"({"a":{"b":{}}})", "a.b.c", "key=a.b.c: key not found"},
      {R"({"a":{}})", "a.b.c", "key=a.b: key not found"},
      {R"({})", "a.b.c", "key=a: key not found"},
      {R"({})", "a", "key=a: key not found"},
      {R"({"a":"x"})", "a.b", "key=a: expected map but type is string"},
      {R"({"a":null})", "a.b", "key=a: expected map but type is <nil>"},
      {R"({"a":5})", "a.b.c", "key=a: expected map but type is int64"},
      {R"({"items":[{"name":"x"}]})", "items.1", "key=items.1: key not found"},
      {R"({"items":[{"name":"x"}, 2]})", "items.01", "key=items.01: key not found"},
      {R"({"items":[{"name":"x"}]})", "items.-0", "key=items.-0: key not found"},
  };
  for (const Case& c : kCases) {
    MapStr doc = Doc(c.doc);
    Result<Value> r = doc.GetValue(c.path);
    EXPECT_EQ(ErrorText(r), c.error) << c.doc << " " << c.path;
    if (!r.has_value() && std::string_view(c.error).ends_with("key not found")) {
      EXPECT_THAT(r.error(), ErrorIs(kErrKeyNotFound));
    }
  }
}

TEST(MapStr, ListsOnPaths) {
  MapStr doc = Doc(R"({"items":[{"name":"x"},{"name":"y"}],"m":[[1,2],[3]]})");
  EXPECT_EQ(*doc.GetValue("items.1.name"), Value("y"));
  EXPECT_EQ(*doc.GetValue("m.1.0"), Value(3));
  EXPECT_TRUE(doc.GetValue("items")->is_list());
  EXPECT_EQ(doc.PeekValue("items.01.name"), Value("y"));
  EXPECT_EQ(doc.PeekValue("items.+1.name"), Value("y"));
  EXPECT_FALSE(doc.PeekValue("items.-1.name").has_value());
  EXPECT_FALSE(doc.PeekValue("items.2").has_value());
  EXPECT_FALSE(doc.PeekValue("nope").has_value());
  EXPECT_FALSE(Doc(R"({"a":"x"})").PeekValue("a.b").has_value());
}

TEST(MapStr, PutCreatesMapsAndGivesReplacedValue) {
  MapStr doc;
  Result<Value> first = doc.Put("x.y.z", 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->is_null());
  EXPECT_EQ(doc.String(), R"({"x":{"y":{"z":1}}})");
  EXPECT_EQ(*doc.Put("x.y.z", 2), Value(1));

  MapStr five = Doc(R"({"a":5})");
  Result<Value> r = five.Put("a.b", 1);
  EXPECT_EQ(ErrorText(r), "key=a: expected map but type is int64");
  EXPECT_EQ(five.String(), R"({"a":5})");
}

// Writes through a list change that list, and only report success when they do.
TEST(MapStr, WritesThroughListsChangeTheDocument) {
  MapStr doc = Doc(R"({"items":[{"name":"x"},{"name":"y"}],"n":[1,2,3]})");
  EXPECT_EQ(*doc.Put("items.1.name", "z"), Value("y"));
  EXPECT_EQ(*doc.Put("n.0", 9), Value(1));
  EXPECT_EQ(*doc.Put("items.0.extra.deep", true), Value());
  EXPECT_EQ(doc.String(),
            R"({"items":[{"extra":{"deep":true},"name":"x"},{"name":"z"}],"n":[9,2,3]})");

  const std::string before = doc.String();
  EXPECT_EQ(ErrorText(doc.Put("n.3", 4)), "key=n.3: key not found");
  EXPECT_EQ(ErrorText(doc.Put("n.7.x", 4)), "key=n.7: key not found");
  EXPECT_EQ(ErrorText(doc.Put("n.01", 4)), "key=n.01: key not found");
  EXPECT_EQ(doc.String(), before);

  ASSERT_THAT(doc.Delete("n.1"), IsOk());
  EXPECT_EQ(doc.GetValue("n")->Items().size(), 2u);
  EXPECT_EQ(*doc.GetValue("n.1"), Value(3));
  EXPECT_EQ(doc.Delete("n.5").Message(), "key=n.5: key not found");
  ASSERT_THAT(doc.Delete("items.0.extra"), IsOk());
  EXPECT_FALSE(doc.SafetyHasKey("items.0.extra"));

  // A list shared with another holder sees the change too.
  Value shared = *doc.GetValue("n");
  ASSERT_TRUE(doc.Put("n.0", 0).has_value());
  EXPECT_EQ(shared.Items()[0], Value(0));
}

TEST(MapStr, HasKey) {
  MapStr doc = Doc(R"({"a":{},"l":[1]})");
  Result<bool> r = doc.HasKey("a.b");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_TRUE(*doc.HasKey("l.0"));
  EXPECT_FALSE(*doc.HasKey("l.1"));
  Result<bool> missing = MapStr().HasKey("a.b");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "key=a: key not found");
  EXPECT_FALSE(doc.SafetyHasKey("a.b"));
  EXPECT_FALSE(MapStr().SafetyHasKey("a.b"));
  EXPECT_TRUE(doc.SafetyHasKey("a"));
}

TEST(MapStr, DeleteErrors) {
  MapStr doc = Doc(R"({"a":{"b":1}})");
  EXPECT_EQ(doc.Delete("a.c").Message(), "key=a.c: key not found");
  EXPECT_EQ(doc.Delete("x.c").Message(), "key=x: key not found");
  EXPECT_EQ(doc.Delete("a.b.c").Message(), "key=a.b: expected map but type is int64");
  ASSERT_THAT(doc.Delete("a.b"), IsOk());
  EXPECT_EQ(doc.String(), R"({"a":{}})");
}

TEST(MapStr, FlattenEqualsClone) {
  MapStr doc = Doc(R"({"a":{"b":1,"c":{}},"d":[1,2]})");
  EXPECT_EQ(doc.Flatten().String(), R"({"a.b":1,"d":[1,2]})");

  EXPECT_TRUE(Doc(R"({"a":{"b":1}})").Equals(MapStr{{"a.b", 1}}));
  EXPECT_FALSE((MapStr{{"a", 1}}).Equals(MapStr{{"a", 1.0}}));
  EXPECT_TRUE((MapStr{{"a", nullptr}}).Equals(MapStr{{"b", nullptr}}));
  EXPECT_FALSE((MapStr{{"a", 1}}).Equals(MapStr{{"a", 1}, {"b", 2}}));

  MapStr src = Doc(R"({"l":[1,{"k":2}],"m":{"x":1},"n":null})");
  MapStr copy = src.Clone();
  EXPECT_EQ(copy.String(), src.String());
  EXPECT_TRUE(copy.GetValue("l")->is_list());
  ASSERT_TRUE(copy.Put("l.1.k", 3).has_value());
  ASSERT_TRUE(copy.Put("m.x", 2).has_value());
  EXPECT_EQ(*src.GetValue("l.1.k"), Value(2));
  EXPECT_EQ(*src.GetValue("m.x"), Value(1));
  EXPECT_TRUE(copy.GetValue("n")->is_null());
}

TEST(MapStr, UpdatesAndMerge) {
  MapStr a = Doc(R"({"a":{"x":1}})");
  a.DeepUpdate(Doc(R"({"a":{"y":2},"b":3})"));
  EXPECT_EQ(a.String(), R"({"a":{"x":1,"y":2},"b":3})");
  a.DeepUpdate(Doc(R"({"a":7})"));
  EXPECT_EQ(a.String(), R"({"a":7,"b":3})");

  MapStr shallow = Doc(R"({"a":{"x":1},"k":1})");
  MapStr other = Doc(R"({"a":{"y":2}})");
  shallow.Update(other);
  EXPECT_EQ(shallow.String(), R"({"a":{"y":2},"k":1})");
  ASSERT_TRUE(other.Put("a.z", 3).has_value());  // shared, not copied
  EXPECT_EQ(*shallow.GetValue("a.z"), Value(3));

  MapStr merged;
  merged.Merge(Map{{"p.q", 1}, {"s", "t"}});
  EXPECT_EQ(merged.String(), R"({"p":{"q":1},"s":"t"})");
  MapStr partial{{"a", 5}};
  partial.Merge(Map{{"a.b", 1}, {"c", 2}});
  EXPECT_EQ(partial.String(), R"({"a":5,"c":2})");

  EXPECT_EQ(Doc(R"({"a":null,"b":{"c":null}})").RemoveNilItems().String(), R"({"b":{"c":null}})");
}

TEST(MapStr, JSONText) {
  MapStr doc{{"b", 1}, {"a", "<x>"}};
  EXPECT_EQ(doc.String(), R"({"a":"\u003cx\u003e","b":1})");
  EXPECT_EQ(Doc(R"({"a":{"b":[1]}})").StringToPrint(),
            "{\n  \"a\": {\n    \"b\": [\n      1\n    ]\n  }\n}");
  MapStr bad{{"f", std::numeric_limits<double>::infinity()}};
  EXPECT_TRUE(bad.String().starts_with("Not valid json: ")) << bad.String();
  EXPECT_EQ(format::Sprintf("doc %v", doc), R"(doc {"a":"\u003cx\u003e","b":1})");
  EXPECT_FALSE(MapStr::FromJSON("[1]").has_value());
  EXPECT_FALSE(MapStr::FromJSON("{").has_value());
}

TEST(MapStr, CopyFieldsTo) {
  MapStr src = Doc(R"({"a":{"b":[1,2]}})");
  MapStr dst;
  ASSERT_THAT(src.CopyFieldsTo(dst, "a.b"), IsOk());
  EXPECT_EQ(dst.String(), R"({"a":{"b":[1,2]}})");
  EXPECT_EQ(src.CopyFieldsTo(dst, "a.c").Message(), "key=a.c: key not found");
}

struct FakeSyncMap {
  std::map<std::string, int> m;
  template <class F>
  void Range(F&& fn) const {
    for (const auto& [k, v] : m) {
      if (!fn(k, v)) return;
    }
  }
};

TEST(MapStr, GetSyncMapSize) {
  FakeSyncMap m{{{"a", 1}, {"b", 2}, {"c", 3}}};
  EXPECT_EQ(GetSyncMapSize(m), 3u);
  EXPECT_EQ(GetSyncMapSize(FakeSyncMap{}), 0u);
}

}  // namespace
}  // namespace qx::util
