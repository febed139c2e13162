#include "framework/lib/conftree/unpack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>

#include "framework/lib/conftree/tree_test_support.h"
#include "tests/testing/matchers.h"

namespace qx::conftree {
namespace {

using ::qx::testing::IsOk;

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Endpoint {
  std::string host;
  int64_t port = 80;
  static const FieldTable<Endpoint>& ConfigFields() {
    static const FieldTable<Endpoint> kFields{
        QX_CONF_FIELD(Endpoint, host),
        QX_CONF_FIELD(Endpoint, port, "", "min=1"),
    };
    return kFields;
  }
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// One type for each unpack hook.
struct AnyHook {
  Any got;
  Error Unpack(const Any& a) {
    got = a;
    return Error();
  }
};
struct BoolHook {
  bool on = false;
  Error Unpack(bool b) {
    on = b;
    return Error();
  }
};
struct IntHook {
  int64_t v = 0;
  Error Unpack(int64_t i) {
    if (i > 10) return NewError("too high");
    v = i;
    return Error();
  }
};
struct UintHook {
  uint64_t v = 0;
  Error Unpack(uint64_t u) {
    v = u;
    return Error();
  }
};
struct FloatHook {
  double v = 0;
  Error Unpack(double f) {
    v = f;
    return Error();
  }
};
struct StringHook {
  std::string text;
  Error Unpack(std::string_view s) {
    text = "<" + std::string(s) + ">";
    return Error();
  }
};
struct TreeHook {
  ConfigPtr tree;
  Error Unpack(const ConfigPtr& c) {
    tree = c;
    return Error();
  }
};
// A hook of two kinds: the first in the fixed order (Unpacker) wins.
struct TwoHooks {
  std::string via;
  Error Unpack(const Any&) {
    via = "any";
    return Error();
  }
  Error Unpack(std::string_view) {
    via = "string";
    return Error();
  }
};

struct Defaults {
  int64_t a = 0;
  int64_t b = 0;
  void InitDefaults() { a = 42; }
  static const FieldTable<Defaults>& ConfigFields() {
    static const FieldTable<Defaults> kFields{QX_CONF_FIELD(Defaults, a),
                                              QX_CONF_FIELD(Defaults, b)};
    return kFields;
  }
};

struct Range {
  int64_t lo = 0;
  int64_t hi = 0;
  Error Validate() const { return lo <= hi ? Error() : NewError("lo above hi"); }
  static const FieldTable<Range>& ConfigFields() {
    static const FieldTable<Range> kFields{QX_CONF_FIELD(Range, lo), QX_CONF_FIELD(Range, hi)};
    return kFields;
  }
};

struct Everything {
  std::string name;
  int8_t small = 0;
  uint16_t u16 = 0;
  float f = 0;
  bool enabled = false;
  std::vector<std::string> merged{"a", "b", "c", "d"};
  std::vector<std::string> appended{"a", "b", "c", "d"};
  std::vector<std::string> prepended{"a", "b", "c", "d"};
  std::vector<std::string> replaced{"a", "b", "c", "d"};
  std::vector<Endpoint> eps{{"x", 1}, {"y", 2}};
  std::optional<Endpoint> primary;
  std::shared_ptr<Endpoint> backup;
  Duration timeout = seconds(5);
  Regexp pattern;
  SecretString password;
  std::vector<SecretString> tokens;
  std::map<std::string, Endpoint> routes{{"keep", {"k", 7}}, {"merge", {"m", 8}}};
  std::map<std::string, Any> extra;
  Endpoint base;
  std::string skipped = "keep";
  std::string nested;
  ConfigPtr raw;
  std::array<int, 2> pair{0, 0};
  std::vector<std::vector<int>> lists;
  std::optional<std::vector<std::string>> maybe;
  AnyHook any_hook;
  BoolHook bool_hook;
  IntHook int_hook;
  UintHook uint_hook;
  FloatHook float_hook;
  StringHook string_hook;
  TreeHook tree_hook;
  TwoHooks two_hooks;
  Defaults defaults;
  Range range;

  static const FieldTable<Everything>& ConfigFields() {
    static const FieldTable<Everything> kFields{
        QX_CONF_FIELD(Everything, name),
        QX_CONF_FIELD(Everything, small),
        QX_CONF_FIELD(Everything, u16),
        QX_CONF_FIELD(Everything, f),
        QX_CONF_FIELD(Everything, enabled, "Enabled"),
        QX_CONF_FIELD(Everything, merged, ",merge"),
        QX_CONF_FIELD(Everything, appended, ",append"),
        QX_CONF_FIELD(Everything, prepended, ",prepend"),
        QX_CONF_FIELD(Everything, replaced, ",replace"),
        QX_CONF_FIELD(Everything, eps),
        QX_CONF_FIELD(Everything, primary),
        QX_CONF_FIELD(Everything, backup),
        QX_CONF_FIELD(Everything, timeout),
        QX_CONF_FIELD(Everything, pattern),
        QX_CONF_FIELD(Everything, password),
        QX_CONF_FIELD(Everything, tokens),
        QX_CONF_FIELD(Everything, routes),
        QX_CONF_FIELD(Everything, extra),
        QX_CONF_FIELD(Everything, base, ",inline"),
        QX_CONF_FIELD(Everything, skipped, ",ignore"),
        QX_CONF_FIELD(Everything, nested, "deep.key,omitempty"),
        QX_CONF_FIELD(Everything, raw),
        QX_CONF_FIELD(Everything, pair),
        QX_CONF_FIELD(Everything, lists),
        QX_CONF_FIELD(Everything, maybe),
        QX_CONF_FIELD(Everything, any_hook),
        QX_CONF_FIELD(Everything, bool_hook),
        QX_CONF_FIELD(Everything, int_hook),
        QX_CONF_FIELD(Everything, uint_hook),
        QX_CONF_FIELD(Everything, float_hook),
        QX_CONF_FIELD(Everything, string_hook),
        QX_CONF_FIELD(Everything, tree_hook),
        QX_CONF_FIELD(Everything, two_hooks),
        QX_CONF_FIELD(Everything, defaults),
        QX_CONF_FIELD(Everything, range),
    };
    return kFields;
  }
};

const OptionList kDot = {PathSep(".")};

// A tree whose paths are separated by dots unless `opts` say otherwise.
ConfigPtr DotTree(const Any& v, const OptionList& opts = kDot) { return Tree(v, opts); }

TEST(UnpackTest, EveryFieldKind) {
  Any doc = Any::Map({
      {"name", "svc"},
      {"small", -5},
      {"u16", 65535},
      {"f", 1.5},
      {"Enabled", "true"},
      {"merged", Any::List({"X"})},
      {"appended", Any::List({"X"})},
      {"prepended", Any::List({"X"})},
      {"replaced", Any::List({"X"})},
      {"eps", Any::List({Any::Map({{"port", 9}})})},
      {"primary", Any::Map({{"host", "p"}})},
      {"backup", Any::Map({{"port", 81}})},
      {"timeout", "1.5s"},
      {"pattern", "^a+$"},
      {"password", "shown-->hidden"},
      {"tokens", Any::List({"t1", "d-->t2"})},
      {"routes",
       Any::Map({{"merge", Any::Map({{"port", 9}})}, {"new", Any::Map({{"host", "n"}})}})},
      {"extra", Any::Map({{"a", 1}, {"gone", nullptr}, {"m", Any::Map({{"k", "v"}})}})},
      {"host", "inline-host"},
      {"skipped", "changed"},
      {"deep.key", "deep"},
      {"raw", Any::Map({{"x", 1}})},
      {"pair", Any::List({3, 4})},
      {"lists", Any::List({Any::List({1, 2}), nullptr})},
      {"maybe", AnyList{}},
      {"any_hook", Any::Map({{"k", Any::List({1})}})},
      {"bool_hook", "t"},
      {"int_hook", 7},
      {"uint_hook", 8},
      {"float_hook", "2.5"},
      {"string_hook", 12},
      {"tree_hook", Any::Map({{"z", 1}})},
      {"two_hooks", "x"},
      {"defaults", Any::Map({{"b", 1}})},
      {"range", Any::Map({{"lo", 1}, {"hi", 2}})},
      {"unknown", "ignored"},
  });
  ConfigPtr c = DotTree(doc);
  Everything e;
  Error err = c->Unpack(&e, kDot);
  ASSERT_THAT(err, IsOk());
  EXPECT_EQ(e.name, "svc");
  EXPECT_EQ(e.small, -5);
  EXPECT_EQ(e.u16, 65535);
  EXPECT_EQ(e.f, 1.5f);
  EXPECT_TRUE(e.enabled);
  EXPECT_EQ(e.merged, (std::vector<std::string>{"X", "b", "c", "d"}));
  EXPECT_EQ(e.appended, (std::vector<std::string>{"a", "b", "c", "d", "X"}));
  EXPECT_EQ(e.prepended, (std::vector<std::string>{"X", "a", "b", "c", "d"}));
  EXPECT_EQ(e.replaced, (std::vector<std::string>{"X"}));
  EXPECT_EQ(e.eps, (std::vector<Endpoint>{{"x", 9}, {"y", 2}}));
  EXPECT_EQ(*e.primary, (Endpoint{"p", 80}));
  EXPECT_EQ(*e.backup, (Endpoint{"", 81}));
  EXPECT_EQ(e.timeout, milliseconds(1500));
  EXPECT_TRUE(e.pattern.FullMatch("aaa"));
  EXPECT_EQ(e.password.String(), "shown");
  EXPECT_EQ(e.password.Get(), "hidden");
  ASSERT_EQ(e.tokens.size(), 2u);
  EXPECT_EQ(e.tokens[0].String(), "******");
  EXPECT_EQ(e.tokens[1].Get(), "t2");
  EXPECT_EQ(e.routes["keep"], (Endpoint{"k", 7}));
  EXPECT_EQ(e.routes["merge"], (Endpoint{"m", 9}));
  EXPECT_EQ(e.routes["new"], (Endpoint{"n", 80}));
  EXPECT_EQ(e.extra.count("gone"), 0u);
  EXPECT_EQ(e.extra["a"], Any(uint64_t{1}));
  EXPECT_EQ(e.extra["m"], Any::Map({{"k", "v"}}));
  EXPECT_EQ(e.base.host, "inline-host");
  EXPECT_EQ(e.skipped, "keep");
  EXPECT_EQ(e.nested, "deep");
  ASSERT_TRUE(e.raw);
  EXPECT_EQ(e.raw, *c->Child("raw", -1));  // the very sub-tree, shared
  EXPECT_EQ(e.pair, (std::array<int, 2>{3, 4}));
  EXPECT_EQ(e.lists, (std::vector<std::vector<int>>{{1, 2}, {}}));
  ASSERT_TRUE(e.maybe.has_value());
  EXPECT_TRUE(e.maybe->empty());
  EXPECT_EQ(e.any_hook.got, Any::Map({{"k", Any::List({uint64_t{1}})}}));
  EXPECT_TRUE(e.bool_hook.on);
  EXPECT_EQ(e.int_hook.v, 7);
  EXPECT_EQ(e.uint_hook.v, 8u);
  EXPECT_EQ(e.float_hook.v, 2.5);
  EXPECT_EQ(e.string_hook.text, "<12>");
  EXPECT_EQ(*e.tree_hook.tree->Int("z", -1), 1);
  EXPECT_EQ(e.two_hooks.via, "any");
  EXPECT_EQ(e.defaults.a, 42);
  EXPECT_EQ(e.defaults.b, 1);
  EXPECT_EQ(e.range.hi, 2);
}

struct Lists {
  std::vector<std::string> l{"a", "b", "c", "d"};
  std::vector<std::string> fresh;
  std::optional<Endpoint> ptr{Endpoint{"kept", 1}};
  Endpoint rec{"r", 5};
  Defaults defaults;
  Duration d{0};
  static const FieldTable<Lists>& ConfigFields() {
    static const FieldTable<Lists> kFields{
        QX_CONF_FIELD(Lists, l),   QX_CONF_FIELD(Lists, fresh),    QX_CONF_FIELD(Lists, ptr),
        QX_CONF_FIELD(Lists, rec), QX_CONF_FIELD(Lists, defaults), QX_CONF_FIELD(Lists, d),
    };
    return kFields;
  }
};

TEST(UnpackTest, ListsNullsAndDurations) {
  // No handling option in the tag: merged entry by entry, even when the caller asks for
  // appending (the caller's code stays in force only above the first record).
  Lists a;
  ASSERT_THAT(DotTree(Any::Map({{"l", Any::List({"X"})}}))->Unpack(&a, {WithArrayAppend()}),
              IsOk());
  EXPECT_EQ(a.l, (std::vector<std::string>{"X", "b", "c", "d"}));

  Lists b;
  ASSERT_THAT(DotTree(Any::Map({{"l", "one"}, {"fresh", Any::Map({{"k", 1}})}}))->Unpack(&b),
              IsOk());
  EXPECT_EQ(b.l, (std::vector<std::string>{"one", "b", "c", "d"}));
  EXPECT_TRUE(b.fresh.empty());

  Lists n;
  ASSERT_THAT(
      DotTree(Any::Map({{"l", nullptr}, {"ptr", nullptr}, {"rec", nullptr}, {"defaults", nullptr}}))
          ->Unpack(&n),
      IsOk());
  EXPECT_EQ(n.l.size(), 4u);
  EXPECT_EQ(n.ptr->host, "kept");
  EXPECT_EQ(n.rec, (Endpoint{"r", 5}));
  EXPECT_EQ(n.defaults.a, 42);  // a record given as null still gets its defaults

  Lists missing;
  ASSERT_THAT(DotTree(AnyMap{})->Unpack(&missing), IsOk());
  EXPECT_EQ(missing.defaults.a, 42);

  const std::pair<Any, Duration> durations[] = {
      {30, seconds(30)}, {1.5, milliseconds(1500)}, {"30s", seconds(30)}, {"0", Duration(0)}};
  for (const auto& [v, want] : durations) {
    Lists d;
    ASSERT_THAT(DotTree(Any::Map({{"d", v}}))->Unpack(&d), IsOk()) << v.DebugString();
    EXPECT_EQ(d.d, want) << v.DebugString();
  }
}

struct Grid {
  std::vector<std::vector<int>> rows;
  static const FieldTable<Grid>& ConfigFields() {
    static const FieldTable<Grid> kFields{QX_CONF_FIELD(Grid, rows)};
    return kFields;
  }
};

// Each element of a list pads within a budget of its own while the tree is built, and the
// padding is kept as gaps; a typed list fills every position, so the gaps an unpacking fills
// count against its own budget: a few bytes cannot make records huge.
TEST(UnpackTest, TypedListsFillGapsWithinTheBudget) {
  const auto rows = [](int64_t at) {
    const Any row = Any::Map({{std::to_string(at), 1}});
    return Any::Map({{"rows", Any::List({row, row})}});
  };
  Grid fits;
  ASSERT_THAT(DotTree(rows(2000))->Unpack(&fits), IsOk());
  ASSERT_EQ(fits.rows.size(), 2u);
  ASSERT_EQ(fits.rows[1].size(), 2001u);
  EXPECT_EQ(fits.rows[1][2000], 1);
  EXPECT_EQ(fits.rows[1][1999], 0);

  Grid over;
  Error err = DotTree(rows(4000))->Unpack(&over);
  EXPECT_EQ(ReasonOf(err), kErrOutOfRangeIndex);
  EXPECT_EQ(err.Message(),
            "out of range index: lists may be padded with at most 4096 nulls in one operation "
            "accessing 'rows.1'");
}

struct Dict {
  std::map<std::string, Any> m;
  static const FieldTable<Dict>& ConfigFields() {
    static const FieldTable<Dict> kFields{QX_CONF_FIELD(Dict, m)};
    return kFields;
  }
};

TEST(UnpackTest, TopLevelTargets) {
  ConfigPtr c = DotTree(Any::Map({{"a", 1}, {"b", nullptr}}));
  std::map<std::string, Any> m;
  ASSERT_THAT(c->Unpack(&m), IsOk());
  EXPECT_EQ(m.size(), 1u);

  std::vector<int> list;
  ASSERT_THAT(DotTree(Any::List({1, 2}))->Unpack(&list), IsOk());
  EXPECT_EQ(list, (std::vector<int>{1, 2}));

  std::unique_ptr<Endpoint> up;
  ASSERT_THAT(DotTree(Any::Map({{"host", "u"}}))->Unpack(&up), IsOk());
  EXPECT_EQ(up->host, "u");

  ConfigPtr into;
  ASSERT_THAT(c->Unpack(&into), IsOk());
  EXPECT_EQ(*into->Int("a", -1), 1);

  int64_t scalar = 0;
  Error top = DotTree(Any::Map({{"a", 1}}), {MetaData("f.yml")})->Unpack(&scalar);
  EXPECT_THAT(std::string(top.Message()), StartsWith("type 'long"));
  EXPECT_THAT(std::string(top.Message()),
              HasSubstr("is not supported on top level of config, only dictionary or list "
                        "(source:'f.yml')"));

  Error nil_target = c->Unpack(static_cast<Endpoint*>(nullptr));
  EXPECT_EQ(ReasonOf(nil_target), kErrNilValueInvalid);
  EXPECT_EQ(AsConfigError(nil_target)->Class(), kErrClassImplementation);
  EXPECT_EQ(ReasonOf(Unpack(ConfigPtr(), &m)), kErrConfigIsNil);
}

// Names the element it was unpacked after, as "name<after".
struct Link {
  std::string name;
  std::string after;
  void UnpackedAfter(const Link& previous) { after = previous.name; }
  std::string Text() const { return name + "<" + after; }
  static const FieldTable<Link>& ConfigFields() {
    static const FieldTable<Link> kFields{QX_CONF_FIELD(Link, name)};
    return kFields;
  }
};

// Each element filled from the tree follows the one before it in the list being built,
// whatever the handling; kept elements and the first one are not told.
TEST(UnpackTest, ListElementsFollowTheOneBefore) {
  const struct {
    const char* handling;
    OptionList opts;
    std::vector<std::string> want;
  } cases[] = {
      {"merge", {}, {"a<", "b<a", "c<b"}},
      {"replace", {WithArrayReplace()}, {"a<", "b<a", "c<b"}},
      {"append", {WithArrayAppend()}, {"k<", "a<k", "b<a", "c<b"}},
      {"prepend", {WithArrayPrepend()}, {"a<", "b<a", "c<b", "k<"}},
  };
  const Any doc =
      Any::List({Any::Map({{"name", "a"}}), Any::Map({{"name", "b"}}), Any::Map({{"name", "c"}})});
  for (const auto& c : cases) {
    std::vector<Link> list{{"k", ""}};
    ASSERT_THAT(DotTree(doc)->Unpack(&list, c.opts), IsOk()) << c.handling;
    std::vector<std::string> got;
    for (const Link& l : list) got.push_back(l.Text());
    EXPECT_EQ(got, c.want) << c.handling;
  }
}

// An Any hook that holds what it read in a record of its own, which its copies share.
struct PlainRecord {
  std::shared_ptr<const Any> read;
  Error Unpack(const Any& a) {
    read = std::make_shared<const Any>(a);
    return Error();
  }
};
struct Step {
  std::string name;
  PlainRecord check;
  std::optional<PlainRecord> maybe;
  static const FieldTable<Step>& ConfigFields() {
    static const FieldTable<Step> kFields{
        QX_CONF_FIELD(Step, name),
        QX_CONF_FIELD(Step, check),
        QX_CONF_FIELD(Step, maybe),
    };
    return kFields;
  }
};

// A fresh element's hook field whose value has the plain form of the same field of the fresh
// element before it takes that one's record instead of a reading of its own; a deferred value,
// another form or an element kept from the target is read.
TEST(UnpackTest, HookFieldOfThePreviousElementsPlainFormIsTaken) {
  int calls = 0;
  const OptionList opts = {PathSep("."), WithVarExp(),
                           Resolve([&](std::string_view) -> Result<Resolution> {
                             ++calls;
                             return Resolution{"found", parse::PlainParseConfig};
                           })};
  const Any one = Any::Map({{"k", 1}});
  const Any pair = Any::Map({{"k", Any::List({1, 2})}});
  const Any deferred = Any::Map({{"k", "$[[x]]"}});
  const Any doc = Any::List({
      Any::Map({{"name", "a"}, {"check", one}, {"maybe", pair}}),
      Any::Map({{"name", "b"}, {"check", one}, {"maybe", pair}}),
      Any::Map({{"name", "c"}, {"check", pair}, {"maybe", pair}}),
      Any::Map({{"name", "d"}, {"check", deferred}, {"maybe", pair}}),
      Any::Map({{"name", "e"}, {"check", deferred}}),
      Any::Map({{"name", "f"}, {"check", Any::Map({{"k", 1.0}})}, {"maybe", pair}}),
  });
  // Per element: whether check and maybe hold the previous element's records, and the plain
  // form each holds (as printed).
  const struct {
    bool check_taken, maybe_taken;
    Any check, maybe;
  } want[] = {
      {false, false, one, pair},
      {true, true, one, pair},
      {false, true, pair, pair},
      {false, true, Any::Map({{"k", "found"}}), pair},
      {false, false, Any::Map({{"k", "found"}}), Any()},
      {false, false, Any::Map({{"k", 1.0}}), pair},
  };
  Result<ConfigPtr> tree = NewFrom(doc, opts);
  ASSERT_THAT(tree, IsOk());
  std::vector<Step> steps;
  ASSERT_THAT((*tree)->Unpack(&steps, opts), IsOk());
  ASSERT_EQ(steps.size(), std::size(want));
  EXPECT_EQ(calls, 2);  // each deferred value read once
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    ASSERT_NE(s.check.read, nullptr) << s.name;
    EXPECT_EQ(s.check.read->DebugString(), want[i].check.DebugString()) << s.name;
    EXPECT_EQ(s.maybe.has_value(), !want[i].maybe.is_null()) << s.name;
    if (s.maybe) {
      EXPECT_EQ(s.maybe->read->DebugString(), want[i].maybe.DebugString()) << s.name;
    }
    if (i == 0) continue;
    const Step& p = steps[i - 1];
    EXPECT_EQ(s.check.read == p.check.read, want[i].check_taken) << s.name;
    if (s.maybe && p.maybe) {
      EXPECT_EQ(s.maybe->read == p.maybe->read, want[i].maybe_taken) << s.name;
    }
  }

  // Merged into a list of one: the kept element is no previous one for the fresh element.
  std::vector<Step> kept(1);
  const Any two = Any::List(
      {Any::Map({{"check", one}}), Any::Map({{"check", one}}), Any::Map({{"check", one}})});
  ASSERT_THAT(DotTree(two)->Unpack(&kept), IsOk());
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_NE(kept[1].check.read, kept[0].check.read);
  EXPECT_EQ(kept[2].check.read, kept[1].check.read);
}

// Which two values have one plain form: kinds, values (floats bit for bit), names in order,
// list state and positions, and never a deferred value.
TEST(UnpackTest, SamePlainFormComparesWhatThePlainFormHolds) {
  const OptionList opts = {PathSep("."), WithVarExp()};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Any a, b;
    bool same;
  } cases[] = {
      {1, 1, true},
      {1, 2, false},
      {1, 1.0, false},
      {0.0, -0.0, false},
      {nan, nan, true},
      {true, true, true},
      {"a", "a", true},
      {"a", "b", false},
      {"$[[x]]", "$[[x]]", false},
      {Any::Map({{"a", 1}, {"b", Any::List({1, "t"})}}),
       Any::Map({{"a", 1}, {"b", Any::List({1, "t"})}}), true},
      {Any::Map({{"a", 1}, {"b", 2}}), Any::Map({{"b", 2}, {"a", 1}}), false},
      {Any::Map({{"a", 1}}), Any::Map({{"a", 1}, {"b", 2}}), false},
      {Any::Map({{"a", 1}}), Any::Map({{"c", 1}}), false},
      {Any::Map({{"a", Any::Map({{"b", "$[[x]]"}})}}),
       Any::Map({{"a", Any::Map({{"b", "$[[x]]"}})}}), false},
      {Any::List({1, 2}), Any::List({1, 2, 3}), false},
      {AnyList{}, AnyList{}, true},
      {AnyList{}, AnyMap{}, false},
  };
  for (const auto& c : cases) {
    ConfigPtr a = Tree(Any::Map({{"v", c.a}}), opts);
    ConfigPtr b = Tree(Any::Map({{"v", c.b}}), opts);
    EXPECT_EQ(detail::SamePlainForm(*a->Get("v"), *b->Get("v")), c.same)
        << c.a.DebugString() << " / " << c.b.DebugString();
  }
  // Lists of one length that store their entries at other positions.
  ConfigPtr gaps_a = Config::New();
  gaps_a->SetAt(0, Value::NewInt({gaps_a, "0"}, nullptr, 1));
  gaps_a->SetAt(2, Value::NewInt({gaps_a, "2"}, nullptr, 1));
  ConfigPtr gaps_b = Config::New();
  gaps_b->SetAt(1, Value::NewInt({gaps_b, "1"}, nullptr, 1));
  gaps_b->SetAt(2, Value::NewInt({gaps_b, "2"}, nullptr, 1));
  ASSERT_EQ(gaps_a->ListLen(), gaps_b->ListLen());
  EXPECT_FALSE(detail::SamePlainForm(*gaps_a, *gaps_b));
  EXPECT_TRUE(detail::SamePlainForm(*gaps_a, *gaps_a));
}

struct Checked {
  std::string name;
  int64_t n = 15;
  std::vector<std::string> list;
  std::optional<std::vector<std::string>> maybe;
  std::map<std::string, int> map;
  Duration d{seconds(1)};
  double ratio = 0.5;
  static const FieldTable<Checked>& ConfigFields() {
    static const FieldTable<Checked> kFields{
        QX_CONF_FIELD(Checked, name, "", "required"),
        QX_CONF_FIELD(Checked, n, "", " min=10 ,\tmax=20 "),
        QX_CONF_FIELD(Checked, list, "", "nonzero"),
        QX_CONF_FIELD(Checked, maybe, "", "required"),
        QX_CONF_FIELD(Checked, map, "", "required"),
        QX_CONF_FIELD(Checked, d, "", "min=500ms, max=2"),
        QX_CONF_FIELD(Checked, ratio, "", "positive"),
    };
    return kFields;
  }
};

// The error text of unpacking `doc` into a Checked record ("" when it passes).
std::string CheckedError(const Any& doc) {
  Checked c;
  Error err = DotTree(doc, {MetaData("c.yml")})->Unpack(&c);
  return std::string(err.Message());
}

TEST(UnpackTest, Validators) {
  Any ok = Any::Map({{"name", "x"},
                     {"list", Any::List({"a"})},
                     {"maybe", Any::List({"a"})},
                     {"map", Any::Map({{"k", 1}})}});
  EXPECT_EQ(CheckedError(ok), "");
  auto with = [&](const char* key, const Any& v) {
    AnyMap m = *ok.AsMap();
    if (v.kind() == Any::Kind::kString && *v.AsString() == "<drop>") {
      m.Erase(key);
    } else {
      m.Set(key, v);
    }
    return CheckedError(Any(m));
  };
  EXPECT_EQ(with("n", 10), "");
  EXPECT_EQ(with("n", 20), "");
  EXPECT_EQ(with("n", 9), "requires value >= 10 accessing 'n' (source:'c.yml')");
  EXPECT_EQ(with("n", 21), "requires value <= 20 accessing 'n' (source:'c.yml')");
  EXPECT_EQ(with("name", "<drop>"), "string value is not set accessing 'name' (source:'c.yml')");
  EXPECT_EQ(with("name", ""), "string value is not set accessing 'name' (source:'c.yml')");
  EXPECT_EQ(with("list", AnyList{}), "empty array accessing 'list' (source:'c.yml')");
  EXPECT_EQ(with("maybe", "<drop>"), "missing required field accessing 'maybe' (source:'c.yml')");
  EXPECT_EQ(with("maybe", AnyList{}), "empty array accessing 'maybe' (source:'c.yml')");
  EXPECT_EQ(with("map", "<drop>"), "empty map accessing 'map' (source:'c.yml')");
  EXPECT_EQ(with("d", "100ms"), "requires duration >= 500ms accessing 'd' (source:'c.yml')");
  EXPECT_EQ(with("d", "3s"), "requires duration <= 2 accessing 'd' (source:'c.yml')");
  EXPECT_EQ(with("ratio", -0.1), "negative value accessing 'ratio' (source:'c.yml')");
  Checked c;
  Error bad = DotTree(ok)->Unpack(&c);
  ASSERT_THAT(bad, IsOk());
  Error reason_check = DotTree(Any::Map({{"name", "x"}, {"n", 3}}))->Unpack(&c);
  EXPECT_EQ(ReasonOf(reason_check).Message(), "requires value >= 10");

  EXPECT_EQ(
      RegisterValidator("nonzero", [](const ValidatorInput&, std::string_view) { return Error(); }),
      kErrValidatorRegistered);
}

struct BadTag {
  int64_t x = 0;
  static const FieldTable<BadTag>& ConfigFields() {
    static const FieldTable<BadTag> kFields{QX_CONF_FIELD(BadTag, x, "", "bogus=1")};
    return kFields;
  }
};

struct BadInline {
  int64_t x = 0;
  static const FieldTable<BadInline>& ConfigFields() {
    static const FieldTable<BadInline> kFields{QX_CONF_FIELD(BadInline, x, "xx,inline")};
    return kFields;
  }
};

TEST(UnpackTest, ErrorTexts) {
  auto err_of = [](const Any& doc) {
    Everything e;
    Everything before = e;
    Error err = DotTree(doc, {PathSep("."), MetaData("q.yml")})->Unpack(&e, kDot);
    // A failing unpack leaves the record as it was.
    EXPECT_EQ(e.name, before.name);
    EXPECT_EQ(e.merged, before.merged);
    return err;
  };
  struct Case {
    Any doc;
    std::string message;
    Error reason;
  };
  const Case cases[] = {
      {Any::Map({{"name", "changed"}, {"small", 300}}),
       "can not convert 'uint' into 'int' accessing 'small' (source:'q.yml')", kErrIntegerOverflow},
      {Any::Map({{"u16", -1}}),
       "can not convert 'int' into 'uint' accessing 'u16' (source:'q.yml')", kErrNegativeValue},
      {Any::Map({{"enabled", "yes"}, {"Enabled", "yes"}}),
       "can not convert 'string' into 'bool' accessing 'Enabled' (source:'q.yml')", Error()},
      {Any::Map({{"timeout", "soon"}}),
       "invalid duration \"soon\" accessing 'timeout' (source:'q.yml')", Error()},
      {Any::Map({{"timeout", 1e300}}), "", Error()},
      {Any::Map({{"routes", "x"}}),
       "required 'object', but found 'string' in field 'routes' (source:'q.yml')",
       kErrExpectedObject},
      {Any::Map({{"pair", Any::List({1})}}),
       "array of length 1 does not meet required length 2 accessing 'pair' (source:'q.yml')",
       kErrArraySizeMismatch},
      {Any::Map({{"int_hook", 20}}), "too high accessing 'int_hook' (source:'q.yml')", Error()},
      {Any::Map({{"range", Any::Map({{"lo", 5}, {"hi", 1}})}}),
       "lo above hi accessing 'range' (source:'q.yml')", Error()},
      {Any::Map({{"eps", Any::List({Any::Map({{"port", 0}})})}}),
       "requires value >= 1 accessing 'eps.0.port' (source:'q.yml')", Error()},
  };
  for (const Case& c : cases) {
    Error err = err_of(c.doc);
    ASSERT_TRUE(err) << c.doc.DebugString();
    if (!c.message.empty()) {
      EXPECT_EQ(err.Message(), c.message);
    }
    if (c.reason) {
      EXPECT_EQ(ReasonOf(err), c.reason) << err.Message();
    }
    EXPECT_EQ(AsConfigError(err)->Class(), kErrClassConfiguration);
  }
  Error regex = err_of(Any::Map({{"pattern", "(a"}}));
  EXPECT_THAT(std::string(regex.Message()),
              StartsWith("Failed to compile regular expression with 'missing )"));
  EXPECT_THAT(std::string(regex.Message()), HasSubstr("accessing 'pattern'"));
  EXPECT_THAT(std::string(err_of(Any::Map({{"timeout", 1e300}})).Message()),
              HasSubstr("out of range accessing 'timeout'"));

  // A reference that fails while a plain form is read below a field of any kind names that
  // field, as it does for every other target.
  const OptionList expanding = {PathSep("."), MetaData("q.yml"), WithVarExp()};
  Everything e;
  Error deep = DotTree(Any::Map({{"extra", Any::Map({{"a", Any::Map({{"b", "$[[n:?set n]]"}})}})}}),
                       expanding)
                   ->Unpack(&e, kDot);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep.Message(), "set n accessing 'extra.a' (source:'q.yml')");
  std::map<std::string, Any> check;
  Error top = DotTree(Any::Map({{"foo", Any::Map({{"bar", "$[[n:?set bar]]"}})}}), expanding)
                  ->Unpack(&check, kDot);
  ASSERT_TRUE(top);
  EXPECT_EQ(top.Message(), "set bar accessing 'foo' (source:'q.yml')");

  BadTag bt;
  Error tag = DotTree(Any::Map({{"x", 1}}))->Unpack(&bt);
  EXPECT_THAT(std::string(tag.Message()), StartsWith("(assert) unknown validator 'bogus'\nTrace:"));
  EXPECT_EQ(AsConfigError(tag)->Class(), kErrClassImplementation);

  BadInline bi;
  Error in = DotTree(Any::Map({{"x", 1}}))->Unpack(&bi);
  EXPECT_THAT(std::string(in.Message()),
              StartsWith("(assert) require map or struct when inling 'xx' ("));
}

struct SquashNumber {
  int64_t n = 1;
  static const FieldTable<SquashNumber>& ConfigFields() {
    static const FieldTable<SquashNumber> kFields{QX_CONF_FIELD(SquashNumber, n, ",squash")};
    return kFields;
  }
};
struct HoldsSquash {
  std::vector<SquashNumber> items{SquashNumber{}};
  static const FieldTable<HoldsSquash>& ConfigFields() {
    static const FieldTable<HoldsSquash> kFields{QX_CONF_FIELD(HoldsSquash, items)};
    return kFields;
  }
};

TEST(UnpackTest, RecordsMergeIntoTrees) {
  Endpoint ep{"h", 8080};
  Result<Any> a = ToAny(ep);
  ASSERT_TRUE(a.has_value());
  ConfigPtr c = DotTree(Any::Map({{"other", 1}}));
  ASSERT_THAT(c->Merge(*a), IsOk());
  EXPECT_EQ(*c->String("host", -1), "h");
  EXPECT_EQ(*c->Int("port", -1), 8080);
  EXPECT_EQ(*c->Int("other", -1), 1);

  Lists l;
  l.d = seconds(90);
  Result<Any> all = ToAny(l);
  ASSERT_THAT(all, IsOk());
  ConfigPtr back = DotTree(*all);
  EXPECT_EQ(*back->String("d", -1), "1m30s");
  EXPECT_EQ(*back->String("ptr.host", -1, kDot), "kept");
  Lists round;
  round.d = Duration(0);
  round.l.clear();
  ASSERT_THAT(back->Unpack(&round, kDot), IsOk());
  EXPECT_EQ(round.d, seconds(90));
  EXPECT_EQ(round.l, l.l);

  // Fields of a type that only unpacks itself have no plain form; the error names the value,
  // its place and the source.
  Result<Any> hooked = ToAny(Everything(), {MetaData("q.yml")});
  EXPECT_THAT(std::string(hooked.error().Message()),
              StartsWith("(assert) unspported input type ("));
  EXPECT_THAT(std::string(hooked.error().Message()), HasSubstr("AnyHook) with value '"));
  EXPECT_THAT(std::string(hooked.error().Message()),
              HasSubstr("' accessing 'any_hook' (source:'q.yml')\nTrace:"));

  // A squashed field that gives no map: the message of the tree's errors, at the record's
  // place.
  Result<Any> squashed = ToAny(HoldsSquash(), {MetaData("q.yml")});
  EXPECT_THAT(std::string(squashed.error().Message()),
              StartsWith("(assert) require map or struct when squash merging 'n' ("));
  EXPECT_THAT(std::string(squashed.error().Message()),
              HasSubstr(") accessing 'items.0' (source:'q.yml')\nTrace:"));
  EXPECT_EQ(AsConfigError(squashed.error())->Class(), kErrClassImplementation);
  EXPECT_THAT(std::string(ToAny(SquashNumber()).error().Message()),
              HasSubstr(") accessing config\nTrace:"));
}

TEST(SecretStringTest, Decoding) {
  EXPECT_EQ(DecodeSecretString("a-->b-->c"), (std::pair<std::string, std::string>{"a", "b"}));
  EXPECT_EQ(DecodeSecretString(""), (std::pair<std::string, std::string>{"******", ""}));
  SecretString s("pw");
  EXPECT_EQ(s.String(), "******");
  EXPECT_EQ(s.Get(), "pw");
  // The display part only, as a valid JSON string: HTML characters, quotes, control
  // characters and bytes that are not UTF-8 escaped; the secret never shows.
  const std::pair<const char*, const char*> json_cases[] = {
      {"<d>-->x", "\"\\u003cd\\u003e\""},
      {"a\"b\\\n\x01&-->x", "\"a\\\"b\\\\\\n\\u0001\\u0026\""},
      {"\xff\xc3\xa9-->x", "\"\\ufffd\xc3\xa9\""},
      {"pw", "\"******\""},
  };
  for (const auto& [text, want] : json_cases) {
    EXPECT_EQ(SecretString(text).MarshalJSON(), want) << text;
  }
  EXPECT_EQ(EncodeToSecretString("d", "s"), "d-->s");
}

}  // namespace
}  // namespace qx::conftree
