#include "framework/lib/conftree/unpack.h"

#include <gtest/gtest.h>

namespace qx::conftree::parse {
inline void PrintTo(const Any& a, std::ostream* os) { *os << a.DebugString(); }
}  // namespace qx::conftree::parse

namespace qx::conftree {
namespace {

struct Inner {
  std::string name;
  int64_t n = 1;
  static const FieldTable<Inner>& ConfigFields() {
    static const FieldTable<Inner> kFields{
        QX_CONF_FIELD(Inner, name),
        QX_CONF_FIELD(Inner, n),
    };
    return kFields;
  }
};

struct Outer {
  std::string host = "localhost";
  int64_t port = 80;
  std::vector<Inner> items;
  std::optional<Duration> timeout;
  std::map<std::string, Inner> named;
  static const FieldTable<Outer>& ConfigFields() {
    static const FieldTable<Outer> kFields{
        QX_CONF_FIELD(Outer, host),
        QX_CONF_FIELD(Outer, port, "listen.port", "min=1"),
        QX_CONF_FIELD(Outer, items),
        QX_CONF_FIELD(Outer, timeout),
        QX_CONF_FIELD(Outer, named),
    };
    return kFields;
  }
};

TEST(UnpackTest, Smoke) {
  Result<ConfigPtr> c = NewFrom(Any::Map({{"listen.port", 8080},
                                          {"items", Any::List({Any::Map({{"name", "a"}})})},
                                          {"timeout", "1.5s"},
                                          {"named", Any::Map({{"x", Any::Map({{"n", 5}})}})}}),
                                {PathSep(".")});
  ASSERT_TRUE(c.has_value());
  Outer o;
  Error err = (*c)->Unpack(&o, {PathSep(".")});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(o.port, 8080);
  EXPECT_EQ(o.host, "localhost");
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].name, "a");
  EXPECT_EQ(*o.timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(o.named["x"].n, 5);
}

}  // namespace
}  // namespace qx::conftree
