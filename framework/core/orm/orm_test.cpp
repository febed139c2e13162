#include "framework/core/orm/orm.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "tests/testing/matchers.h"

namespace qx::orm {
namespace {

using ::qx::testing::IsOk;

TEST(ORMObjectBase, SystemValues) {
  ORMObjectBase none;
  EXPECT_EQ(none.GetSystemInt("n"), 0);
  EXPECT_FALSE(none.GetSystemValue("n").second);

  ORMObjectBase b;
  b.SetSystemValue("f", 3.9);
  b.SetSystemValue("neg", -3.9);
  b.SetSystemValue("t", "7");
  b.SetSystemValue("owner_id", 12);
  EXPECT_EQ(b.GetSystemInt("f"), 3);
  EXPECT_EQ(b.GetSystemInt("neg"), -3);
  EXPECT_EQ(b.GetSystemInt("t"), 0);
  EXPECT_EQ(b.GetOwnerID(), "");  // a number is no owner id
  b.SetOwnerID("u1");
  EXPECT_EQ(b.GetOwnerID(), "u1");
  // A dotted key is one key.
  b.SetSystemValue("a.b", true);
  EXPECT_TRUE(b.GetSystemBool("a.b"));
  EXPECT_EQ(b.System->map().Find("a"), nullptr);
}

TEST(ORMObjectBase, JSONRoundTrip) {
  ORMObjectBase b;
  value::Map empty;
  b.AppendTo(empty);
  EXPECT_TRUE(empty.empty());

  b.ID = "x1";
  b.Created = util::Time(std::chrono::nanoseconds(1'500'000'000));
  b.SetSystemValue("k", "v");
  value::Map out;
  b.AppendTo(out);
  EXPECT_EQ(*json::Write(value::Value(out)),
            R"({"_system":{"k":"v"},"created":"1970-01-01T00:00:01.5Z","id":"x1"})");
  ORMObjectBase back;
  ASSERT_THAT(back.ReadFrom(value::Value(out)), IsOk());
  EXPECT_EQ(back.ID, "x1");
  EXPECT_EQ(back.Created, b.Created);
  EXPECT_FALSE(back.Updated.has_value());
  EXPECT_EQ(back.GetSystemString("k"), "v");
  value::Map bad{{"created", "yesterday"}};
  EXPECT_TRUE(back.ReadFrom(value::Value(bad)));
}

struct RecordA {
  int n = 0;
  value::Value ToValue() const { return value::Map{{"n", n}}; }
};
struct RecordB {
  value::Value ToValue() const { return value::Map{}; }
};

TEST(Schemas, RepeatedIndexNamesKeepEveryEntryInOrder) {
  size_t before = Schemas().size();
  ASSERT_THAT(RegisterSchemaWithIndexName<RecordA>("dup-index"), IsOk());
  MustRegisterSchemaWithIndexName<RecordB>("dup-index");
  ASSERT_EQ(Schemas().size(), before + 2);
  const Schema& a = Schemas()[before];
  const Schema& b = Schemas()[before + 1];
  EXPECT_EQ(a.entry.Key, "dup-index");
  EXPECT_EQ(b.entry.Key, "dup-index");
  EXPECT_EQ(*a.type, typeid(RecordA));
  EXPECT_EQ(*b.type, typeid(RecordB));
  EXPECT_EQ(a.entry.Payload, value::Value(value::Map{{"n", 0}}));
}

}  // namespace
}  // namespace qx::orm
