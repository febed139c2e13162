#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/lib/conftree/yaml/decode.h"
#include "tests/testing/matchers.h"

namespace qx::conftree::yaml {
namespace {

using ::qx::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Inner {
  std::string zone;
  int64_t weight = 0;
  static const FieldTable<Inner>& ConfigFields() {
    static const FieldTable<Inner> kFields{
        QX_CONF_FIELD(Inner, zone),
        QX_CONF_FIELD(Inner, weight),
    };
    return kFields;
  }
};

struct Server {
  std::string host;
  int64_t port = 80;
  uint16_t small = 0;
  double ratio = 0;
  bool on = false;
  std::chrono::nanoseconds timeout{};
  std::vector<int64_t> ids;
  std::map<std::string, std::string> labels;
  std::optional<Inner> backup;
  Inner inner;
  std::map<std::string, Any> rest;
  std::string skipped = "kept";
  SecretString secret;
  static const FieldTable<Server>& ConfigFields() {
    static const FieldTable<Server> kFields{
        QX_CONF_FIELD(Server, host),
        QX_CONF_FIELD(Server, port),
        QX_CONF_FIELD(Server, small),
        QX_CONF_FIELD(Server, ratio),
        QX_CONF_FIELD(Server, on),
        QX_CONF_FIELD(Server, timeout),
        QX_CONF_FIELD(Server, ids),
        QX_CONF_FIELD(Server, labels),
        QX_CONF_FIELD(Server, backup),
        QX_CONF_FIELD(Server, inner, ",inline"),
        QX_CONF_FIELD(Server, rest, ",inline"),
        QX_CONF_FIELD(Server, skipped, ",ignore"),
        QX_CONF_FIELD(Server, secret),
    };
    return kFields;
  }
};

TEST(TypedDecode, FillsTheRecordByItsLayout) {
  Server s;
  Error err = Unmarshal(
      "host: \"h2\"\n"
      "<<: {port: 9090, ratio: 1}\n"
      "small: 0x10\n"
      "ratio: 2.5\n"
      "on: yes\n"
      "timeout: 1m30s\n"
      "ids: [1, two, 3]\n"
      "labels: {a: x, 'b': y}\n"
      "anchor: &in {zone: z2}\n"
      "backup: *in\n"
      "zone: z1\n"
      "weight: 3\n"
      "skipped: s\n"
      "secret: shown-->hidden\n"
      "port: 9091\n",
      &s);
  // The one node that did not fit is named; everything else is stored.
  EXPECT_EQ(err.Message(),
            "yaml: unmarshal errors:\n  line 7: cannot unmarshal !!str `two` into int64");
  ASSERT_NE(As<TypeError>(err), nullptr);
  EXPECT_THAT(As<TypeError>(err)->Errors(),
              ElementsAre("line 7: cannot unmarshal !!str `two` into int64"));
  EXPECT_EQ(s.host, "h2");
  EXPECT_EQ(s.port, 9091);  // written after the merge key, so it wins
  EXPECT_EQ(s.small, 16);
  EXPECT_EQ(s.ratio, 2.5);
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.timeout, std::chrono::seconds(90));
  EXPECT_EQ(s.ids, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(s.labels, (std::map<std::string, std::string>{{"a", "x"}, {"'b'", "y"}}));
  ASSERT_TRUE(s.backup.has_value());
  EXPECT_EQ(s.backup->zone, "z2");
  EXPECT_EQ(s.inner.zone, "z1");
  EXPECT_EQ(s.inner.weight, 3);
  EXPECT_EQ(s.skipped, "kept");
  // Keys no field takes go to the inline map.
  ASSERT_EQ(s.rest.count("anchor"), 1u);
  EXPECT_EQ(s.rest.at("anchor").DebugString(), Any::Map({{"zone", "z2"}}).DebugString());
  EXPECT_EQ(s.rest.count("skipped"), 1u);
  EXPECT_EQ(s.secret.Get(), "hidden");

  // A null empties a pointer; a document without content leaves the storage as it was.
  ASSERT_THAT(Unmarshal("backup: ~\n", &s), IsOk());
  EXPECT_FALSE(s.backup.has_value());
  ASSERT_THAT(Unmarshal("# nothing\n", &s), IsOk());
  EXPECT_EQ(s.host, "h2");
}

TEST(TypedDecode, TypeErrorsNameTheNodeAndTheStorage) {
  const std::pair<const char*, const char*> cases[] = {
      {"port: abc", "line 1: cannot unmarshal !!str `abc` into int64"},
      {"port: 1.5e30", "line 1: cannot unmarshal !!float `1.5e30` into int64"},
      {"port: [1]", "line 1: cannot unmarshal !!seq into int64"},
      {"small: -1", "line 1: cannot unmarshal !!int `-1` into uint16"},
      {"small: 70000", "line 1: cannot unmarshal !!int `70000` into uint16"},
      {"host: {a: 1}", "line 1: cannot unmarshal !!map into string"},
      {"timeout: 30", "line 1: cannot unmarshal !!int `30` into duration"},
      {"on: abcdefghijkl", "line 1: cannot unmarshal !!str `abcdefg...` into bool"},
      {"\nport: !!str 12", "line 2: cannot unmarshal !!str `12` into int64"},
  };
  for (const auto& [text, want] : cases) {
    Server s;
    Error err = Unmarshal(text, &s);
    EXPECT_EQ(err.Message(), std::string("yaml: unmarshal errors:\n  ") + want) << text;
  }
  Server s;
  Error both = Unmarshal("port: x\nhost: ok\non: maybe\n", &s);
  EXPECT_EQ(both.Message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into int64\n"
            "  line 3: cannot unmarshal !!str `maybe` into bool");
  EXPECT_EQ(s.host, "ok");
  // Other failures end the decoding with their own error.
  EXPECT_EQ(Unmarshal("port: *nope\n", &s).Message(), "yaml: unknown anchor 'nope' referenced");
  EXPECT_EQ(Unmarshal("port: !!int abc\n", &s).Message(),
            "yaml: cannot decode !!str `abc` as a !!int");
}

// Decoder hooks.
struct Upper {
  std::string text;
  Error DecodeYAML(const DecodeFunc& decode) {
    std::string s;
    QX_RETURN_IF_ERROR(decode(&s));
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text = s;
    return Error();
  }
};
struct Counted {
  int64_t n = -1;
  Error DecodeYAML(const DecodeFunc& decode) { return decode(&n); }
};
struct Refuses {
  Error DecodeYAML(const DecodeFunc&) { return NewError("refused"); }
};
struct Seen {
  bool called = false;
  Error DecodeYAML(const DecodeFunc&) {
    called = true;
    return Error();
  }
};

TEST(TypedDecode, DecoderHooksDecodeThemselves) {
  std::vector<Upper> upper;
  ASSERT_THAT(Unmarshal("[ab, cd]", &upper), IsOk());
  ASSERT_EQ(upper.size(), 2u);
  EXPECT_EQ(upper[1].text, "CD");

  // The hook's type errors join the decoding's; the node is left out of the map.
  std::map<std::string, Counted> counted;
  Error err = Unmarshal("{a: 1, b: x}", &counted);
  EXPECT_EQ(err.Message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into int64");
  EXPECT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted["a"].n, 1);

  // Another error is returned unchanged.
  std::vector<Refuses> refuses;
  EXPECT_EQ(Unmarshal("[x]", &refuses).Message(), "refused");

  // A plain null is not handed to the hook; a quoted empty text is.
  std::vector<Seen> seen;
  ASSERT_THAT(Unmarshal("[null, '', x]", &seen), IsOk());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].called);
  EXPECT_TRUE(seen[1].called);
  EXPECT_TRUE(seen[2].called);
}

TEST(TypedDecode, MapItemsKeepTheOrderWritten) {
  std::vector<MapItem> items;
  ASSERT_THAT(Unmarshal("b: 1\na: [x]\n1: z\n", &items), IsOk());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Key.DebugString(), Any("b").DebugString());
  EXPECT_EQ(items[1].Value.DebugString(), Any::List({"x"}).DebugString());
  EXPECT_EQ(items[2].Key.DebugString(), Any(int64_t{1}).DebugString());
  EXPECT_EQ(items[2].Value.DebugString(), Any("z").DebugString());
  EXPECT_THAT(std::string(Unmarshal("[a]: 1\n", &items).Message()),
              StartsWith("yaml: invalid map key: "));
}

struct Dup {
  std::string a, b;
  static const FieldTable<Dup>& ConfigFields() {
    static const FieldTable<Dup> kFields{QX_CONF_FIELD(Dup, a, "k"), QX_CONF_FIELD(Dup, b, "k")};
    return kFields;
  }
};
struct TwoMaps {
  std::map<std::string, Any> a, b;
  static const FieldTable<TwoMaps>& ConfigFields() {
    static const FieldTable<TwoMaps> kFields{QX_CONF_FIELD(TwoMaps, a, ",inline"),
                                             QX_CONF_FIELD(TwoMaps, b, ",inline")};
    return kFields;
  }
};
struct InlineNumber {
  int64_t a = 0;
  static const FieldTable<InlineNumber>& ConfigFields() {
    static const FieldTable<InlineNumber> kFields{QX_CONF_FIELD(InlineNumber, a, ",inline")};
    return kFields;
  }
};
struct OddFlag {
  std::string a;
  static const FieldTable<OddFlag>& ConfigFields() {
    static const FieldTable<OddFlag> kFields{QX_CONF_FIELD(OddFlag, a, "a,omitempty,sometimes")};
    return kFields;
  }
};

TEST(TypedDecode, LayoutErrors) {
  Dup dup;
  EXPECT_THAT(std::string(Unmarshal("k: 1", &dup).Message()),
              StartsWith("Duplicated key 'k' in struct "));
  TwoMaps two;
  EXPECT_THAT(std::string(Unmarshal("k: 1", &two).Message()),
              StartsWith("Multiple ,inline maps in struct "));
  InlineNumber number;
  EXPECT_EQ(Unmarshal("a: 1", &number).Message(), "option ,inline needs a struct value field");
  OddFlag odd;
  EXPECT_THAT(
      std::string(Unmarshal("a: 1", &odd).Message()),
      StartsWith("unsupported flag \"sometimes\" in tag \"a,omitempty,sometimes\" of type "));

  // A layout is read once per type.
  Result<std::shared_ptr<const RecordLayout>> first =
      conftree::detail::LayoutFor(typeid(Server), Server::ConfigFields().fields(), "Server");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, *conftree::detail::LayoutFor(typeid(Server), Server::ConfigFields().fields(),
                                                 "Server"));
}

}  // namespace
}  // namespace qx::conftree::yaml
