#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/duration.h"
#include "framework/lib/conftree/tree_test_support.h"
#include "framework/lib/conftree/variables.h"
#include "tests/testing/matchers.h"

namespace qx::conftree {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::IsOk;

Any Merged(const Any& base, const Any& over, const OptionList& opts = {}) {
  ConfigPtr c = Tree(base, opts);
  Error err = c->Merge(over, opts);
  EXPECT_THAT(err, IsOk());
  return Plain(c);
}

TEST(MergeTest, ListHandling) {
  Any base = Any::Map({{"l", Any::List({1, 2})}});
  Any over = Any::Map({{"l", Any::List({3})}});
  auto l = [](std::initializer_list<Any> items) { return Any::Map({{"l", Any::List(items)}}); };
  const uint64_t one = 1, two = 2, three = 3;
  EXPECT_EQ(Merged(base, over), l({three, two}));
  EXPECT_EQ(Merged(base, over, {WithArrayAppend()}), l({one, two, three}));
  EXPECT_EQ(Merged(base, over, {WithArrayPrepend()}), l({three, one, two}));
  EXPECT_EQ(Merged(base, over, {WithArrayReplace()}), l({three}));
  // Replace below the list itself: an empty merged list changes nothing.
  EXPECT_EQ(Merged(base, over, {WithFieldReplace({"l"})}), l({three}));
  EXPECT_EQ(Merged(base, Any::Map({{"l", AnyList{}}}), {WithFieldReplace({"l"})}), l({one, two}));

  // Per-field codes, and a wildcard level that applies a code to a name at any depth.
  Any nested = Any::Map({{"x", Any::Map({{"b", Any::List({1, 2})}})},
                         {"b", Any::List({1, 2})},
                         {"c", Any::List({1, 2})}});
  Any nine = Any::Map(
      {{"x", Any::Map({{"b", Any::List({9})}})}, {"b", Any::List({9})}, {"c", Any::List({9})}});
  const uint64_t n9 = 9;
  EXPECT_EQ(Merged(nested, nine, {WithFieldReplace({"**.b"})}),
            Any::Map({{"x", Any::Map({{"b", Any::List({n9})}})},
                      {"b", Any::List({n9})},
                      {"c", Any::List({n9, two})}}));
  EXPECT_EQ(Merged(nested, nine, {WithFieldAppend({"c"})}),
            Any::Map({{"x", Any::Map({{"b", Any::List({n9, two})}})},
                      {"b", Any::List({n9, two})},
                      {"c", Any::List({one, two, n9})}}));
}

// A list padded up to a position keeps gaps, which every way of merging lists treats as the
// nulls they stand for.
TEST(MergeTest, PaddedListsMergeAsTheirNulls) {
  const OptionList dot = {PathSep(".")};
  const Any base = Any::Map({{"l.3", "a"}});
  const auto l = [](std::initializer_list<Any> items) {
    return Any::Map({{"l", Any::List(items)}});
  };
  const Any one = uint64_t{1};
  const Any empty = AnyMap{};
  const Option merge = [](Options&) {};
  const struct {
    Any over;
    Option handling;
    Any want;
  } kCases[] = {
      {Any::Map({{"l", Any::List({1})}}), merge, l({one, nullptr, nullptr, "a"})},
      {Any::Map({{"l", Any::List({1})}}), WithArrayAppend(),
       l({nullptr, nullptr, nullptr, "a", one})},
      {Any::Map({{"l", Any::List({1})}}), WithArrayPrepend(),
       l({one, nullptr, nullptr, nullptr, "a"})},
      {Any::Map({{"l", Any::List({1})}}), WithArrayReplace(), l({one})},
      // Two nulls at one position merge into an empty tree, as any two nulls do.
      {Any::Map({{"l.2", "b"}}), merge, l({empty, empty, "b", "a"})},
      {Any::Map({{"l.5", "b"}}), WithArrayAppend(),
       l({nullptr, nullptr, nullptr, "a", nullptr, nullptr, nullptr, nullptr, nullptr, "b"})},
      {Any::Map({{"l.1", "b"}}), WithArrayPrepend(),
       l({nullptr, "b", nullptr, nullptr, nullptr, "a"})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.over.DebugString());
    OptionList opts = dot;
    opts.push_back(c.handling);
    ConfigPtr t = Tree(base, dot);
    ASSERT_THAT(t->Merge(c.over, opts), IsOk());
    EXPECT_EQ(Plain(t), c.want);
    // A copy keeps what the tree keeps.
    EXPECT_EQ(Plain(t->CopyAt({})), c.want);
  }
}

TEST(MergeTest, Maps) {
  const uint64_t one = 1, two = 2;
  EXPECT_EQ(
      Merged(Any::Map({{"a", Any::Map({{"y", 2}})}}), Any::Map({{"a", Any::Map({{"x", 1}})}})),
      Any::Map({{"a", Any::Map({{"x", one}, {"y", two}})}}));
  EXPECT_EQ(Merged(Any::Map({{"a", Any::Map({{"y", 2}})}, {"b", 1}}),
                   Any::Map({{"a", Any::Map({{"x", 1}})}}), {WithArrayReplace()}),
            Any::Map({{"a", Any::Map({{"x", one}})}}));
  Any ax = Any::Map({{"a", Any::Map({{"x", 1}})}});
  EXPECT_EQ(Merged(ax, Any::Map({{"a", nullptr}})), Any::Map({{"a", Any::Map({{"x", one}})}}));
  EXPECT_EQ(Merged(ax, Any::Map({{"a", 1}})), Any::Map({{"a", one}}));
  EXPECT_EQ(Merged(Any::Map({{"a", nullptr}}), Any::Map({{"a", nullptr}})),
            Any::Map({{"a", AnyMap{}}}));
}

TEST(MergeTest, Normalising) {
  OptionList dot = {PathSep(".")};
  EXPECT_EQ(Plain(Tree(Any::Map({{"a.b", 1}}), dot)),
            Any::Map({{"a", Any::Map({{"b", uint64_t{1}}})}}));
  EXPECT_EQ(Plain(Tree(Any::Map({{"a.b", 1}}))), Any::Map({{"a.b", uint64_t{1}}}));

  ConfigPtr n = Tree(Any::Map({{"p", 5}, {"m", -5}, {"z", 0}, {"d", std::chrono::seconds(90)}}));
  Options o = MakeOptions({});
  EXPECT_EQ((*n->Get("p")->Typ(o)).name, "uint");
  EXPECT_EQ((*n->Get("m")->Typ(o)).name, "int");
  EXPECT_EQ((*n->Get("z")->Typ(o)).name, "int");
  EXPECT_EQ(*n->String("d", -1), "1m30s");

  ConfigPtr pos = Tree(Any::Map({{"1", "x"}}));
  ASSERT_EQ(pos->ListLen(), 2u);
  EXPECT_EQ(pos->ListAt(0)->kind(), Kind::kNil);

  ConfigPtr v = Tree(Any::Map({{"r", "$[[a]]"}, {"s", "x$[[a]]"}, {"t", "plain"}}), {WithVarExp()});
  EXPECT_EQ(v->Get("r")->kind(), Kind::kDynamic);
  EXPECT_TRUE(v->Get("r")->dyn()->is_ref());
  EXPECT_FALSE(v->Get("s")->dyn()->is_ref());
  EXPECT_EQ(v->Get("t")->kind(), Kind::kString);
  EXPECT_EQ(Tree(Any::Map({{"r", "$[[a]]"}}))->Get("r")->kind(), Kind::kString);
}

TEST(MergeTest, DuplicatePathsFollowDocumentOrder) {
  OptionList dot = {PathSep(".")};
  const uint64_t one = 1, two = 2;
  EXPECT_EQ(Plain(Tree(Any::Map({{"a.b", 1}, {"a", Any::Map({{"c", 2}})}}), dot)),
            Any::Map({{"a", Any::Map({{"b", one}, {"c", two}})}}));
  // Same keys, both orders: each order gives one result, on every run.
  EXPECT_EQ(Plain(Tree(Any::Map({{"a.b", 1}, {"a", Any::Map({{"b", 2}})}}), dot)),
            Any::Map({{"a", Any::Map({{"b", two}})}}));
  Result<ConfigPtr> dup = NewFrom(Any::Map({{"a", Any::Map({{"b", 2}})}, {"a.b", 1}}),
                                  {PathSep("."), MetaData("f.yml")});
  EXPECT_EQ(ReasonOf(dup.error()), kErrDuplicateKey);
  EXPECT_EQ(dup.error().Message(), "duplicate key accessing 'a.b' (source:'f.yml')");
}

// What a build normalised is placed in the new tree as it is; a tree the value holds is the
// caller's and is copied: changing the new tree leaves the caller's as it was.
TEST(MergeTest, ACallersTreeIsCopiedNotTaken) {
  ConfigPtr given = Tree(Any::Map({{"k", Any::Map({{"x", 1}})}}));
  ConfigPtr built = Tree(Any::Map({{"t", Any(given)}, {"own", Any::Map({{"y", 2}})}}));
  ASSERT_THAT(built->SetInt("t.k.x", -1, 5, {PathSep(".")}), IsOk());
  EXPECT_EQ(Plain(given), Any::Map({{"k", Any::Map({{"x", uint64_t{1}}})}}));
  EXPECT_EQ((*built->Child("t.k", -1, {PathSep(".")}))->Path("."), "t.k");
  EXPECT_EQ((*built->Child("own", -1))->Parent(), built);
  EXPECT_EQ(*built->Int("own.y", -1, {PathSep(".")}), 2);
}

// A value the build takes apart gives the tree, the places and the errors a value it only
// reads gives: nested maps, lists with gaps, dotted keys, references, texts, and failures.
TEST(MergeTest, ATakenValueBuildsTheSameTree) {
  const OptionList opts = {PathSep("."), WithVarExp(), MetaData("f.yml")};
  AnyList gaps;
  gaps.Set(3, Any("third"));
  const std::vector<Any> docs = {
      Any::Map({{"a", Any::Map({{"b", Any::List({1, "two", nullptr, 2.5})}})},
                {"x.y.z", "a long text that does not fit a short string"},
                {"r", "$[[a.b.1]]"},
                {"g", Any(gaps)},
                {"e", "$$ escaped"}}),
      Any::List({Any::Map({{"k", "v"}}), Any::List({true, -3})}),
      Any::Map({{"a", Any::Map({{"b", 2}})}, {"a.b", 1}}),
      Any::Map({{"l", Any::List({"ok", "$[[x"})}}),
      Any("text"),
  };
  for (const Any& doc : docs) {
    Result<ConfigPtr> read = NewFrom(doc, opts);
    Any owned = doc;
    Result<ConfigPtr> taken = NewFrom(std::move(owned), opts);
    ASSERT_EQ(read.has_value(), taken.has_value()) << doc.DebugString();
    if (!read) {
      EXPECT_EQ(taken.error().Message(), read.error().Message());
      continue;
    }
    EXPECT_EQ(Plain(*taken), Plain(*read));
    EXPECT_EQ(*(*taken)->FlattenedKeys(opts), *(*read)->FlattenedKeys(opts));
  }
}

// A file of many items repeats a few keys: the tree holds each name's text once, shared by
// every item's table and by the field of the value it keys, dotted keys and positions
// included, and the places read as before.
TEST(MergeTest, ABuildHoldsEachNameOnce) {
  const OptionList opts = {PathSep(".")};
  auto item = [](const char* url) {
    return Any::Map({{"request", Any::Map({{"url", url}, {"headers", Any::List({"h"})}})},
                     {"equals.status", 200}});
  };
  ConfigPtr c = Tree(Any::Map({{"items", Any::List({item("a"), item("b")})}}), opts);
  ConfigPtr first = *c->Child("items.0", -1, opts), second = *c->Child("items.1", -1, opts);
  ASSERT_EQ(first->FieldCount(), 2u);
  ASSERT_EQ(second->FieldCount(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& [name, v] = first->Fields()[i];
    EXPECT_TRUE(name.SameAs(second->Fields()[i].first)) << name.str();
    EXPECT_TRUE(name.SameAs(v->ctx().field)) << name.str();
  }
  ConfigPtr status_of[2] = {*first->Child("equals", -1), *second->Child("equals", -1)};
  EXPECT_TRUE(status_of[0]->Fields()[0].first.SameAs(status_of[1]->Fields()[0].first));
  ValuePtr h[2] = {*first->GetField("request.headers.0", -1, MakeOptions(opts)),
                   *second->GetField("request.headers.0", -1, MakeOptions(opts))};
  EXPECT_TRUE(h[0]->ctx().field.SameAs(h[1]->ctx().field));
  EXPECT_EQ(h[1]->ctx().Path("."), "items.1.request.headers.0");
  EXPECT_EQ((*second->GetField("equals.status", -1, MakeOptions(opts)))->ctx().Path("/"),
            "items/1/equals/status");
}

// Entries at every position, below and past the positions whose names a build shares, record
// their own place.
TEST(MergeTest, ListEntriesNameTheirPositions) {
  const size_t n = NameTable::kSharedPositions + 44;
  AnyList items;
  for (size_t i = 0; i < n; ++i) items.push_back(Any::Map({{"i", static_cast<int64_t>(i)}}));
  const OptionList opts = {PathSep(".")};
  ConfigPtr c = Tree(Any::Map({{"a", Any(items)}, {"b", Any(items)}}), opts);
  const Options o = MakeOptions(opts);
  for (size_t i : {size_t{0}, size_t{3}, NameTable::kSharedPositions - 1,
                   NameTable::kSharedPositions, n - 1}) {
    const std::string at = std::to_string(i);
    ValuePtr a = *c->GetField("a." + at + ".i", -1, o);
    ValuePtr b = *c->GetField("b." + at, -1, o);
    EXPECT_EQ(a->ctx().Path("."), "a." + at + ".i");
    EXPECT_EQ(*a->ToInt(o), static_cast<int64_t>(i));
    EXPECT_EQ(b->ctx().Path("/"), "b/" + at);
    EXPECT_EQ(b->ctx().field, at);
  }
}

TEST(MergeTest, TopLevelAndNothing) {
  Result<ConfigPtr> s = NewFrom(Any("text"), {MetaData("f.yml")});
  EXPECT_EQ(s.error().Message(),
            "type 'string' is not supported on top level of config, only dictionary or list "
            "(source:'f.yml')");
  EXPECT_EQ(ReasonOf(s.error()), kErrTypeMismatch);
  EXPECT_FALSE(NewFrom(Any(5)).has_value());
  ConfigPtr c = Tree(Any::Map({{"a", 1}}));
  EXPECT_THAT(c->Merge(Any()), IsOk());
  EXPECT_EQ(Plain(c), Any::Map({{"a", uint64_t{1}}}));
  EXPECT_EQ(Plain(Tree(Any())), Any(AnyMap{}));
  ConfigPtr list = Tree(Any::List({"a"}));
  EXPECT_TRUE(list->IsArray());
}

TEST(MergeTest, MetadataAndSourceOfValues) {
  ConfigPtr c = Tree(Any::Map({{"s", Any::Map({{"port", "x"}})}}), {MetaData("quorlix.yml")});
  Result<int64_t> port = c->Int("s.port", -1, {PathSep(".")});
  EXPECT_EQ(port.error().Message(),
            "can not convert 'string' into 'int' accessing 's.port' (source:'quorlix.yml')");
  Result<int64_t> missing = c->Int("s.nope", -1, {PathSep(".")});
  EXPECT_EQ(missing.error().Message(), "missing field accessing 's.nope' (source:'quorlix.yml')");
}

// Nested maps and lists, `n` levels counting the root.
Any Nested(int64_t n, bool lists) {
  Any v = 1;
  for (int64_t i = 0; i < n; ++i) v = lists ? Any(AnyList{v}) : Any(AnyMap{{"a", v}});
  return v;
}

TEST(MergeTest, NestingIsBounded) {
  const OptionList dots = {PathSep("."), MetaData("deep.yml")};
  for (bool lists : {false, true}) {
    SCOPED_TRACE(lists);
    EXPECT_TRUE(NewFrom(Nested(kMaxDepth, lists), dots));
    Result<ConfigPtr> r = NewFrom(Nested(kMaxDepth + 1, lists), dots);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), ErrorIs(kErrMaxDepth));
  }
  // Path parts count as levels: a key of kMaxDepth parts fits at the root, not one level down.
  std::string key = "a";
  for (int64_t i = 1; i < kMaxDepth; ++i) key += ".a";
  EXPECT_TRUE(NewFrom(Any::Map({{key, 1}}), dots));
  Result<ConfigPtr> r = NewFrom(Any::Map({{"x", Any::Map({{key, 1}})}}), dots);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ErrorIs(kErrMaxDepth));
  EXPECT_EQ(r.error().Message(), "exceeded maximum nesting depth of " + std::to_string(kMaxDepth) +
                                     " accessing 'x." + key + "' (source:'deep.yml')");
  // Merging into a sub-tree counts the trees above it.
  ConfigPtr root = Tree(Any::Map({{"x", Any::Map({{"y", 1}})}}), dots);
  ConfigPtr x = *root->Child("x", -1, dots);
  EXPECT_THAT(x->Merge(Nested(kMaxDepth - 1, false), dots), IsOk());
  EXPECT_TRUE(Is(x->Merge(Nested(kMaxDepth, false), dots), kErrMaxDepth));
}

TEST(DurationTest, TextForms) {
  using namespace std::chrono;
  const std::pair<Duration, const char*> cases[] = {
      {seconds(90), "1m30s"},         {hours(1), "1h0m0s"},
      {milliseconds(1500), "1.5s"},   {hours(72) + minutes(3) + milliseconds(500), "72h3m0.5s"},
      {microseconds(1500), "1.5ms"},  {nanoseconds(1500), "1.5\xC2\xB5s"},
      {nanoseconds(7), "7ns"},        {Duration(0), "0s"},
      {-milliseconds(1500), "-1.5s"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(FormatDuration(d), text);
    Result<Duration> back = ParseDuration(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, d) << text;
  }
  EXPECT_EQ(*ParseDuration("2h45m"), hours(2) + minutes(45));
  EXPECT_EQ(*ParseDuration("1.5h"), minutes(90));
  EXPECT_EQ(*ParseDuration("300us"), microseconds(300));
  EXPECT_EQ(*ParseDuration("0"), Duration(0));
  EXPECT_EQ(ParseDuration("30").error().Message(), "missing unit in duration \"30\"");
  EXPECT_EQ(ParseDuration("3x").error().Message(), "unknown unit \"x\" in duration \"3x\"");
  EXPECT_FALSE(ParseDuration("").has_value());
  EXPECT_FALSE(ParseDuration("99999999999h").has_value());
  EXPECT_FALSE(DurationFromSeconds(int64_t{10000000000}).has_value());
  EXPECT_FALSE(DurationFromSeconds(1e10).has_value());
  EXPECT_EQ(*DurationFromSeconds(1.5), milliseconds(1500));
}

}  // namespace
}  // namespace qx::conftree
