#include "framework/lib/conftree/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "framework/lib/conftree/tree_test_support.h"
#include "tests/testing/matchers.h"

namespace qx::conftree {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::IsOk;

std::string Msg(const Error& e) { return std::string(e.Message()); }

// --- value conversions ---

TEST(ValueTest, ConversionTable) {
  Options o = MakeOptions({});
  Context ctx;
  ValuePtr nil = Value::NewNil(ctx, nullptr);
  ValuePtr b = Value::NewBool(ctx, nullptr, true);
  ValuePtr neg = Value::NewInt(ctx, nullptr, -1);
  ValuePtr big = Value::NewUint(ctx, nullptr, uint64_t{1} << 63);
  ValuePtr f63 = Value::NewFloat(ctx, nullptr, 9223372036854775808.0);
  ValuePtr fm63 = Value::NewFloat(ctx, nullptr, -9223372036854775808.0);
  ValuePtr fneg = Value::NewFloat(ctx, nullptr, -0.5);
  ValuePtr fnan = Value::NewFloat(ctx, nullptr, std::nan(""));
  ValuePtr sub = Value::NewSub(Config::New());

  EXPECT_EQ(nil->ToBool(o).error(), kErrTypeMismatch);
  EXPECT_EQ(*nil->ToString(o), "null");
  EXPECT_EQ(nil->ToInt(o).error(), kErrTypeMismatch);
  EXPECT_EQ(*nil->Len(o), 0);
  EXPECT_TRUE(*b->ToBool(o));
  EXPECT_EQ(*b->ToString(o), "true");
  EXPECT_EQ(b->ToInt(o).error(), kErrTypeMismatch);
  EXPECT_EQ(b->ToConfig(o).error(), kErrTypeMismatch);
  EXPECT_EQ(*neg->ToString(o), "-1");
  EXPECT_EQ(neg->ToUint(o).error(), kErrNegativeValue);
  EXPECT_EQ(*neg->ToFloat(o), -1.0);
  EXPECT_EQ(big->ToInt(o).error(), kErrIntegerOverflow);
  EXPECT_EQ(*big->ToUint(o), uint64_t{1} << 63);
  EXPECT_EQ(f63->ToInt(o).error(), kErrIntegerOverflow);
  EXPECT_EQ(*fm63->ToInt(o), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(fneg->ToUint(o).error(), kErrNegativeValue);
  EXPECT_EQ(fnan->ToInt(o).error(), kErrIntegerOverflow);
  EXPECT_EQ(fnan->ToUint(o).error(), kErrIntegerOverflow);
  EXPECT_EQ(*Value::NewFloat(ctx, nullptr, -2.9)->ToInt(o), -2);
  EXPECT_EQ(sub->ToString(o).error(), kErrTypeMismatch);
  EXPECT_EQ(*sub->Len(o), 1);

  struct StrCase {
    const char* text;
    std::optional<int64_t> as_int;
    std::optional<bool> as_bool;
  };
  const StrCase cases[] = {
      {"0x1f", 31, {}},   {"017", 15, {}},      {"1_000", 1000, {}}, {"0b101", 5, {}},
      {"-0o17", -15, {}}, {"1__0", {}, {}},     {"_1", {}, {}},      {"yes", {}, {}},
      {"T", {}, true},    {"False", {}, false}, {"1", 1, true},
  };
  for (const StrCase& c : cases) {
    ValuePtr s = Value::NewString(ctx, nullptr, c.text);
    Result<int64_t> i = s->ToInt(o);
    EXPECT_EQ(i.has_value(), c.as_int.has_value()) << c.text;
    if (c.as_int && i) {
      EXPECT_EQ(*i, *c.as_int) << c.text;
    }
    Result<bool> bo = s->ToBool(o);
    EXPECT_EQ(bo.has_value(), c.as_bool.has_value()) << c.text;
    if (c.as_bool && bo) {
      EXPECT_EQ(*bo, *c.as_bool) << c.text;
    }
  }
  Result<int64_t> range = Value::NewString(ctx, nullptr, "9223372036854775808")->ToInt(o);
  EXPECT_EQ(Msg(range.error()), "parsing \"9223372036854775808\": value out of range");
  EXPECT_EQ(*Value::NewString(ctx, nullptr, "-inf")->ToFloat(o),
            -std::numeric_limits<double>::infinity());
  EXPECT_EQ(*Value::NewString(ctx, nullptr, "0x1p-2")->ToFloat(o), 0.25);
  EXPECT_FALSE(Value::NewString(ctx, nullptr, "0x1.8")->ToFloat(o).has_value());
  EXPECT_FALSE(Value::NewString(ctx, nullptr, "-5")->ToUint(o).has_value());
}

// A copy of a leaf of every kind holds the same content at its new place, apart from the
// source.
TEST(ValueTest, CopiesOfEveryKind) {
  Options o = MakeOptions({});
  ConfigPtr parent = Config::New();
  const std::string long_text(100, 'x');
  const ValuePtr leaves[] = {
      Value::NewNil({}, nullptr),
      Value::NewBool({}, nullptr, true),
      Value::NewInt({}, nullptr, -7),
      Value::NewUint({}, nullptr, uint64_t{1} << 63),
      Value::NewFloat({}, nullptr, 2.5),
      Value::NewString({}, nullptr, "short"),
      Value::NewString({}, nullptr, long_text),
  };
  for (const ValuePtr& v : leaves) {
    const std::string before = v->Reify(o)->DebugString();
    ValuePtr copy = v->Copy({parent, "c"});
    EXPECT_EQ(copy->kind(), v->kind()) << before;
    EXPECT_EQ(copy->Reify(o)->DebugString(), before);
    EXPECT_EQ(copy->ctx().Path("."), "c");
    copy.reset();
    EXPECT_EQ(v->Reify(o)->DebugString(), before);
  }
  EXPECT_EQ(leaves[6]->string_value(), long_text);
}

// A leaf keeps its content in its own block, sized to it: texts of every size about the
// block's smallest room, with zero bytes inside, read back whole; a resolved leaf keeps both
// its content and its resolver's text, apart from the leaf it was made from.
TEST(ValueTest, ContentAndRawTextOfEverySize) {
  Options o = MakeOptions({});
  std::vector<std::string> texts;
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 24, 100}) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t.push_back(static_cast<char>('a' + i % 26));
    texts.push_back(t);
  }
  texts.push_back(std::string("a\0b\0", 4));
  for (const std::string& t : texts) {
    ValuePtr v = Value::NewString({}, nullptr, t);
    EXPECT_EQ(v->string_value(), t);
    EXPECT_EQ(v->raw_text(), nullptr);
    ValuePtr raw = Value::WithRawText(Value::NewString({}, nullptr, t), "raw:" + t);
    EXPECT_EQ(raw->string_value(), t);
    ASSERT_NE(raw->raw_text(), nullptr);
    EXPECT_EQ(*raw->raw_text(), "raw:" + t);
    EXPECT_EQ(*raw->ToString(o), t);
    ValuePtr copy = raw->Copy({});
    EXPECT_EQ(copy->string_value(), t);
  }
  const ValuePtr others[] = {
      Value::NewNil({}, nullptr),        Value::NewBool({}, nullptr, true),
      Value::NewInt({}, nullptr, -7),    Value::NewUint({}, nullptr, uint64_t{1} << 63),
      Value::NewFloat({}, nullptr, 2.5),
  };
  for (const ValuePtr& v : others) {
    const std::string form = v->Reify(o)->DebugString();
    ValuePtr raw = Value::WithRawText(v->Copy({}), std::string(40, 'r'));
    EXPECT_EQ(raw->kind(), v->kind());
    EXPECT_EQ(raw->Reify(o)->DebugString(), form);
    ASSERT_NE(raw->raw_text(), nullptr) << form;
    EXPECT_EQ(*raw->raw_text(), std::string(40, 'r'));
  }
}

TEST(ValueTest, FloatText) {
  Options o = MakeOptions({});
  const std::pair<double, const char*> cases[] = {
      {1000000, "1e+06"},
      {123456, "123456"},
      {0.5, "0.5"},
      {3, "3"},
      {1.5e-05, "1.5e-05"},
      {0.0001, "0.0001"},
      {-2.25, "-2.25"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [f, text] : cases) {
    EXPECT_EQ(*Value::NewFloat({}, nullptr, f)->ToString(o), text);
  }
}

TEST(ValueTest, NullToConfigTakesItsPlace) {
  ConfigPtr c = Tree(Any::Map({{"a", Any::Map({{"n", nullptr}})}}));
  Options o = MakeOptions({});
  ValuePtr n = (*c->Child("a", -1))->Get("n");
  ASSERT_TRUE(n);
  Result<ConfigPtr> t = n->ToConfig(o);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ((*t)->Path("."), "a.n");
  EXPECT_FALSE((*t)->IsDict());
}

// --- tree structure and plain form ---

TEST(ConfigTest, PlainFormShapes) {
  ConfigPtr both = Config::New();
  both->Set("0", Value::NewString({both, "0"}, nullptr, "a"));
  both->SetAt(0, Value::NewString({both, "0"}, nullptr, "b"));
  EXPECT_EQ(Plain(both), Any::Map({{"0", "b"}}));

  EXPECT_EQ(Plain(Config::New()), Any(AnyMap{}));
  ConfigPtr empty_list = Config::New();
  empty_list->SetList({});
  EXPECT_EQ(Plain(empty_list), Any(AnyList{}));
  EXPECT_TRUE(empty_list->IsArray());
  EXPECT_EQ(*empty_list->AsValue()->Len(MakeOptions({})), 0);
  EXPECT_EQ(*Config::New()->AsValue()->Len(MakeOptions({})), 1);

  Any doc = Any::Map(
      {{"s", "x"}, {"l", Any::List({1, -2, 1.5, true, nullptr})}, {"m", Any::Map({{"k", "v"}})}});
  EXPECT_EQ(Plain(Tree(doc)), Any::Map({{"s", "x"},
                                        {"l", Any::List({uint64_t{1}, -2, 1.5, true, nullptr})},
                                        {"m", Any::Map({{"k", "v"}})}}));
}

TEST(ConfigTest, SetAtPadsAndDelAtRenumbers) {
  ConfigPtr c = Config::New();
  c->SetAt(3, Value::NewString({c, "3"}, nullptr, "x"));
  ASSERT_EQ(c->ListLen(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->ListAt(i)->kind(), Kind::kNil);
    EXPECT_EQ(c->ListAt(i)->ctx().Path("."), std::to_string(i));
  }
  ConfigPtr l = Tree(Any::Map({{"l", Any::List({"a", "b", "c"})}}));
  ConfigPtr list = *l->Child("l", -1);
  EXPECT_TRUE(list->DelAt(0));
  ASSERT_EQ(list->ListLen(), 2u);
  EXPECT_EQ(list->ListAt(0)->ctx().Path("."), "l.0");
  EXPECT_EQ(list->ListAt(1)->ctx().Path("."), "l.1");
  EXPECT_EQ(*list->ListAt(1)->ToString(MakeOptions({})), "c");
  EXPECT_FALSE(list->DelAt(5));
  EXPECT_FALSE(list->DelAt(-1));

  // Padding is kept as gaps: removing one, or an entry before the later ones, renumbers them.
  ConfigPtr g = Tree(Any::Map({{"l.1", "x"}, {"l.4", "y"}, {"l.6", "z"}}), {PathSep(".")});
  ConfigPtr gaps = *g->Child("l", -1);
  EXPECT_EQ(gaps->ListEntries().stored(), 3u);
  EXPECT_TRUE(gaps->DelAt(2));
  EXPECT_TRUE(gaps->DelAt(1));
  ASSERT_EQ(gaps->ListLen(), 5u);
  EXPECT_EQ(gaps->ListAt(2)->ctx().Path("."), "l.2");
  EXPECT_EQ(*gaps->ListAt(2)->ToString(MakeOptions({})), "y");
  EXPECT_EQ(gaps->ListAt(4)->ctx().Path("."), "l.4");
  EXPECT_EQ(Plain(g), Any::Map({{"l", Any::List({nullptr, nullptr, "y", nullptr, "z"})}}));
}

TEST(ConfigTest, DeepCopyKeepsListPresenceNotEmptyDict) {
  ConfigPtr c = Config::New();
  c->Set("x", Value::NewNil({}, nullptr));
  c->Del("x");
  EXPECT_TRUE(c->IsDict());
  c->SetList({});
  ConfigPtr copy = c->CopyAt({});
  EXPECT_FALSE(copy->IsDict());
  EXPECT_TRUE(copy->IsArray());

  ConfigPtr src = Tree(Any::Map({{"a", Any::Map({{"b", 1}})}}));
  ConfigPtr dup = src->CopyAt({});
  ASSERT_TRUE(dup->SetInt("a.b", -1, 2, {PathSep(".")}) == Error());
  EXPECT_EQ(*src->Int("a.b", -1, {PathSep(".")}), 1);
  EXPECT_EQ((*dup->Child("a", -1))->Parent(), dup);
}

// A value a caller keeps past its tree's life no longer reaches the tree: it reads as a root,
// while the tree is still there it reads its place; a tree lent to a plain value lives as long
// as either holds it.
TEST(ConfigTest, HeldValuesOutliveTheirTree) {
  const OptionList dot = {PathSep(".")};
  ConfigPtr root = Tree(Any::Map({{"a", Any::Map({{"b", Any::List({1, 2})}})}}), dot);
  ConfigPtr a = *root->Child("a", -1);
  ConfigPtr b = *a->Child("b", -1);
  ValuePtr entry = b->ListAt(1);
  EXPECT_EQ(entry->ctx().Path("."), "a.b.1");
  EXPECT_EQ(b->Parent(), a);

  root.reset();
  EXPECT_EQ(a->Parent(), nullptr);
  EXPECT_EQ(a->Path("."), "a");
  EXPECT_EQ(entry->ctx().Path("."), "a.b.1");
  a.reset();
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_EQ(entry->ctx().Path("."), "b.1");
  EXPECT_EQ(*entry->ToInt(MakeOptions({})), 2);

  std::shared_ptr<Config> lent = b;
  EXPECT_EQ(b.use_count(), 2);
  b.reset();
  ConfigPtr back = lent;
  EXPECT_EQ(back.get(), lent.get());
  lent.reset();
  EXPECT_EQ(back.use_count(), 1);
  EXPECT_EQ(back->ListLen(), 2u);
  EXPECT_EQ(entry->ctx().Path("."), "b.1");
  back.reset();
  EXPECT_EQ(entry->ctx().Path("."), "1");
  EXPECT_EQ(entry.use_count(), 1);
}

// Tasks that read one tree at once copy and drop handles of its nodes and look up their
// parents at once: the counts stay exact.
TEST(ConfigTest, HandlesOfOneTreeFromManyTasks) {
  ConfigPtr root = Tree(Any::Map({{"a", Any::Map({{"b", 1}})}}));
  ConfigPtr a = *root->Child("a", -1);
  auto read = [&] {
    for (int i = 0; i < 20000; ++i) {
      ValuePtr b = a->Get("b");
      ConfigPtr up = a->Parent();
      ConfigPtr again = up;
      EXPECT_EQ(again, root);
    }
  };
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) tasks.emplace_back(read);
  for (std::thread& t : tasks) t.join();
  EXPECT_EQ(root.use_count(), 1);
  EXPECT_EQ(a.use_count(), 2);
  EXPECT_EQ(a->Get("b").use_count(), 2);
}

std::string Key(const char* prefix, int i) {
  std::string k(prefix);
  k += std::to_string(i);
  return k;
}

// The parts few trees hold (a list, a resolver's text) come to a tree of no, one or many
// fields and go with it, in either order, and leave its fields as they were.
TEST(ConfigTest, ListAndRawTextBesideFields) {
  for (int fields : {0, 1, 2, 9}) {
    for (bool list_first : {false, true}) {
      ConfigPtr c = Config::New();
      auto add_fields = [&] {
        for (int i = 0; i < fields; ++i) c->Set(Key("f", i), Value::NewInt({}, nullptr, i));
      };
      if (!list_first) add_fields();
      c->SetAt(1, Value::NewString({c, "1"}, nullptr, "entry"));
      ValuePtr same = Value::WithRawText(c, "the text");
      EXPECT_EQ(same, ValuePtr(c));
      if (list_first) add_fields();
      ASSERT_EQ(c->FieldCount(), static_cast<size_t>(fields)) << fields << list_first;
      for (int i = 0; i < fields; ++i) {
        ASSERT_NE(c->Get(Key("f", i)), nullptr) << i;
        EXPECT_EQ(c->Get(Key("f", i))->int_value(), i);
        EXPECT_EQ(c->Fields()[static_cast<size_t>(i)].first, Key("f", i));
      }
      ASSERT_EQ(c->ListLen(), 2u);
      EXPECT_EQ(c->ListAt(0)->kind(), Kind::kNil);
      EXPECT_EQ(c->ListAt(1)->string_value(), "entry");
      ASSERT_NE(c->raw_text(), nullptr);
      EXPECT_EQ(*c->raw_text(), "the text");
      ConfigPtr copy = c->CopyAt({});
      EXPECT_EQ(copy->FieldCount(), static_cast<size_t>(fields));
      EXPECT_EQ(copy->ListLen(), 2u);
      EXPECT_EQ(Plain(copy), Plain(c));
      Config::FieldList taken = c->TakeFields();
      EXPECT_EQ(taken.size(), static_cast<size_t>(fields));
      EXPECT_EQ(c->FieldCount(), 0u);
      EXPECT_EQ(c->ListLen(), 2u);
      c->RestoreFields(std::move(taken), true);
      EXPECT_EQ(Plain(copy), Plain(c));
    }
  }
}

TEST(ConfigTest, LargeTablesKeepOrderThroughChanges) {
  ConfigPtr c = Config::New();
  for (int i = 0; i < 20; ++i) c->Set(Key("k", i), Value::NewInt({}, nullptr, i));
  c->Set("k3", Value::NewInt({}, nullptr, 33));
  EXPECT_EQ(c->FieldCount(), 20u);
  EXPECT_EQ(c->GetFields()[3], "k3");
  EXPECT_EQ(c->Get("k3")->int_value(), 33);
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(c->Del(Key("k", i)));
  EXPECT_EQ(c->Get("k19")->int_value(), 19);
  EXPECT_EQ(c->Get("k2"), nullptr);
  for (int i = 0; i < 10; ++i) c->Set(Key("n", i), Value::NewInt({}, nullptr, i));
  EXPECT_EQ(c->Get("n9")->int_value(), 9);
  EXPECT_EQ(c->Get("k15")->int_value(), 15);
  EXPECT_EQ(c->FieldCount(), 15u);
}

// A table changes size one field at a time: every step reads the fields it holds, in order.
TEST(ConfigTest, SmallTablesThroughChanges) {
  ConfigPtr c = Config::New();
  auto names = [&] { return c->GetFields(); };
  using Names = std::vector<std::string>;
  EXPECT_FALSE(c->IsDict());
  EXPECT_TRUE(c->Fields().empty());
  EXPECT_FALSE(c->Del("a"));
  c->Set("a", Value::NewInt({}, nullptr, 1));
  c->Set("a", Value::NewInt({}, nullptr, 2));  // replaces
  EXPECT_EQ(names(), Names{"a"});
  EXPECT_EQ(c->Get("a")->int_value(), 2);
  EXPECT_EQ(c->Get("b"), nullptr);
  EXPECT_FALSE(c->Del("b"));
  EXPECT_TRUE(c->Del("a"));
  EXPECT_EQ(c->FieldCount(), 0u);
  EXPECT_TRUE(c->IsDict());
  c->Set("b", Value::NewInt({}, nullptr, 3));
  c->Set("c", Value::NewInt({}, nullptr, 4));
  EXPECT_EQ(names(), (Names{"b", "c"}));
  EXPECT_TRUE(c->Del("b"));
  EXPECT_EQ(names(), Names{"c"});
  ASSERT_EQ(c->Fields().size(), 1u);
  EXPECT_EQ(c->Fields()[0].second->int_value(), 4);

  Config::FieldList taken = c->TakeFields();
  EXPECT_FALSE(c->IsDict());
  EXPECT_EQ(c->FieldCount(), 0u);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].first, "c");
  c->RestoreFields(std::move(taken), true);
  EXPECT_TRUE(c->IsDict());
  EXPECT_EQ(c->Get("c")->int_value(), 4);

  // One field and one reserved: both copy deeply and read the same.
  for (size_t reserve : {0, 1, 4}) {
    ConfigPtr t = Config::New();
    t->ReserveFields(reserve);
    ConfigPtr sub = Tree(Any::Map({{"x", "y"}}));
    t->Set("s", sub);
    sub->SetCtx({t, "s"});
    ConfigPtr copy = t->CopyAt({});
    ASSERT_EQ(copy->FieldCount(), 1u) << reserve;
    ConfigPtr copied = *copy->Child("s", -1);
    EXPECT_NE(copied, sub);
    EXPECT_EQ(copied->Parent(), copy);
    EXPECT_EQ(Plain(copy), Any::Map({{"s", Any::Map({{"x", "y"}})}}));
  }
}

TEST(ConfigTest, FlattenedKeys) {
  ConfigPtr c =
      Tree(Any::Map({{"b", Any::Map({{"y", 1}, {"x", nullptr}})}, {"a", Any::List({1, 2})}}));
  EXPECT_EQ(*c->FlattenedKeys(), (std::vector<std::string>{"a.0", "a.1", "b.y"}));
}

// --- paths, getters and setters ---

TEST(GetSetTest, Paths) {
  OptionList dot = {PathSep(".")};
  ConfigPtr c = Tree(Any::Map({{"a", Any::Map({{"b", 5}})}}));
  EXPECT_EQ(*c->String("a.b", -1, dot), "5");
  EXPECT_EQ(Msg(c->String("a.b", -1).error()), "missing field accessing 'a.b'");

  ConfigPtr e = Tree(Any::Map({{"a", AnyMap{}}}));
  EXPECT_EQ(Msg(e->String("a.x.y", -1, dot).error()), "missing field accessing 'x'");
  EXPECT_EQ(Msg(e->String("a.z", -1, dot).error()), "missing field accessing 'a.z'");

  ConfigPtr s = Tree(Any::Map({{"s", "v"}}));
  EXPECT_EQ(*s->String("s", 0), "v");
  EXPECT_EQ(Msg(s->String("s", 1).error()), "missing field accessing '1'");

  // A base prefix without digits is a name, not a list position.
  ConfigPtr o = Tree(Any::Map({{"0o", "x"}, {"a", Any::Map({{"0O", 1}, {"-0o", 2}})}}));
  EXPECT_EQ(*o->String("0o", -1), "x");
  EXPECT_EQ(*o->Int("a.0O", -1, dot), 1);
  EXPECT_EQ(*o->Int("a.-0o", -1, dot), 2);

  ConfigPtr q = Tree(Any::Map({{"a.b", 1}, {"", 2}}));
  EXPECT_EQ(*q->Int("'a.b'", -1, dot), 1);
  EXPECT_EQ(*q->Int("\"\"", -1, dot), 2);
  EXPECT_EQ(*q->CountField(""), 2);
}

TEST(GetSetTest, Setters) {
  OptionList dot = {PathSep(".")};
  ConfigPtr c = Config::New();
  ASSERT_THAT(c->SetString("5", -1, "x"), IsOk());
  EXPECT_EQ(c->ListLen(), 6u);
  EXPECT_EQ(c->ListAt(0)->kind(), Kind::kNil);

  ConfigPtr d = Config::New();
  ASSERT_THAT(d->SetInt("a.b.c", -1, 7, dot), IsOk());
  EXPECT_EQ(*d->Int("a.b.c", -1, dot), 7);
  EXPECT_EQ((*d->Child("a.b", -1, dot))->Path("."), "a.b");

  ConfigPtr n = Tree(Any::Map({{"a", nullptr}}));
  ASSERT_THAT(n->SetInt("a.b", -1, 1, dot), IsOk());
  EXPECT_EQ(Plain(n), Any::Map({{"a", Any::Map({{"b", 1}})}}));

  ConfigPtr x = Tree(Any::Map({{"a", "x"}}));
  Error err = x->SetInt("a.b", -1, 1, dot);
  EXPECT_EQ(Msg(err), "required 'object', but found 'string' in field 'a'");
  EXPECT_EQ(ReasonOf(err), kErrExpectedObject);
  EXPECT_EQ(Plain(x), Any::Map({{"a", "x"}}));

  ConfigPtr m = Tree(Any::Map({{"f", "abc"}, {"n", nullptr}}), {MetaData("quorlix.yml")});
  Result<int64_t> bad = m->Int("f", -1);
  EXPECT_EQ(Msg(bad.error()),
            "can not convert 'string' into 'int' accessing 'f' (source:'quorlix.yml')");
  EXPECT_EQ(AsConfigError(bad.error())->Path(), "f");
  EXPECT_EQ(AsConfigError(bad.error())->Class(), kErrClassConfiguration);
  Result<ConfigPtr> child = m->Child("n", -1);
  ASSERT_TRUE(child.has_value());
  EXPECT_FALSE((*child)->IsDict());

  ConfigPtr cnt = Tree(Any::Map({{"x", 1}, {"l", Any::List({1, 2})}}));
  EXPECT_EQ(*cnt->CountField(""), 2);
  EXPECT_EQ(*cnt->CountField("l"), 2);
  EXPECT_EQ(*cnt->CountField("x"), 1);
  EXPECT_TRUE(IsMissingError(cnt->CountField("zz").error()));

  EXPECT_TRUE(*cnt->Has("l", 1));
  EXPECT_FALSE(*cnt->Has("l", 2));
  EXPECT_TRUE(*cnt->Remove("l", 0));
  EXPECT_EQ(*cnt->CountField("l"), 1);
  EXPECT_FALSE(*cnt->Remove("nope.x", -1, dot));
}

TEST(GetSetTest, RemoveNeverResolves) {
  int asked = 0;
  OptionList opts = {PathSep("."), WithVarExp(),
                     Resolve([&](std::string_view) -> Result<Resolution> {
                       ++asked;
                       return Resolution{"{b:1}", parse::FullParseConfig};
                     })};
  ConfigPtr c = Tree(Any::Map({{"a", "$[[x]]"}, {"k", "$[[y]]"}}), opts);
  EXPECT_EQ(*c->Int("a.b", -1, opts), 1);
  EXPECT_EQ(asked, 1);
  Result<bool> through = c->Remove("a.b", -1, opts);
  EXPECT_EQ(ReasonOf(through.error()), kErrParsingDisabled);
  EXPECT_EQ(through.error().Message(), "parsing dynamic configs is disabled accessing 'a'");
  EXPECT_TRUE(*c->Remove("k", -1, opts));
  EXPECT_FALSE(c->HasField("k"));
  EXPECT_EQ(asked, 1);
}

TEST(GetSetTest, BadPositionsAreErrors) {
  OptionList dot = {PathSep(".")};
  ConfigPtr c = Tree(Any::Map({{"l", Any::List({1})}}));
  Error neg = c->SetInt("l.-1", -1, 5, dot);
  EXPECT_EQ(ReasonOf(neg), kErrOutOfRangeIndex);
  EXPECT_EQ(Msg(neg), "out of range index accessing 'l.-1'");
  EXPECT_EQ(ReasonOf(c->SetInt("l.99999999999", -1, 5, dot)), kErrOutOfRangeIndex);
  EXPECT_EQ(ReasonOf(c->Int("l.-1", -1, dot).error()), kErrOutOfRangeIndex);
  EXPECT_EQ((*c->Child("l", -1))->ListLen(), 1u);
  // From a file: a key that is a huge position fails the build instead of allocating.
  Result<ConfigPtr> huge = NewFrom(Any::Map({{"l", Any::Map({{"4000000000", 1}})}}), dot);
  EXPECT_EQ(ReasonOf(huge.error()), kErrOutOfRangeIndex);
  Result<ConfigPtr> neg_key = NewFrom(Any::Map({{"-3", 1}}));
  EXPECT_EQ(ReasonOf(neg_key.error()), kErrOutOfRangeIndex);
  // The padding budget is per operation: each setter call has its own, and a refused store
  // changes nothing.
  EXPECT_THAT(c->SetInt("p.4000", -1, 1, dot), IsOk());
  EXPECT_THAT(c->SetInt("q.4000", -1, 1, dot), IsOk());
  Error over = c->SetInt("r.4000.4000", -1, 1, dot);
  EXPECT_EQ(ReasonOf(over), kErrOutOfRangeIndex);
  EXPECT_EQ(Msg(over),
            "out of range index: lists may be padded with at most 4096 nulls in one operation "
            "accessing 'r.4000.4000'");
  EXPECT_FALSE(c->HasField("r"));
  EXPECT_EQ((*c->Child("p", -1))->ListLen(), 4001u);
}

// --- names ---

// A position's Name holds up to seven digits itself, a longer one a text of its own; either
// reads, copies, moves and compares as the text would.
TEST(NameTest, PositionsReadAsTheirDigits) {
  const size_t cases[] = {0, 7, 255, 256, 100000, 9999999, 10000000, 123456789012};
  for (size_t i : cases) {
    const std::string text = std::to_string(i);
    Name n = Name::Position(i);
    EXPECT_EQ(n.str(), text);
    EXPECT_EQ(n.size(), text.size());
    EXPECT_EQ(n.IsInline(), text.size() <= Name::kInlineDigits) << text;
    EXPECT_TRUE(n == Name(text)) << text;
    EXPECT_FALSE(n == Name(text + "0")) << text;
    EXPECT_EQ(std::string(n), text);
    Name copy = n;
    Name moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.str(), text);
    EXPECT_TRUE(moved.SameAs(n)) << text;
    copy = moved;
    EXPECT_EQ(copy.str(), text);
    EXPECT_EQ(Name::Position(i).SameAs(n), n.IsInline()) << text;
  }
  NameTable names;
  EXPECT_TRUE(names.OfPosition(3).SameAs(names.Of("3")));
  EXPECT_EQ(names.OfPosition(NameTable::kSharedPositions + 1).str(),
            std::to_string(NameTable::kSharedPositions + 1));
}

// Position names used as keys: a table that grows past its inline field and past the size
// that indexes it still finds every key (the index views texts that must not move).
TEST(NameTest, PositionNamesAsKeysOfAGrowingTable) {
  ConfigPtr c = Config::New();
  for (int64_t i = 0; i < 40; ++i)
    c->Set(Name::Position(static_cast<size_t>(300 + i)), Value::NewInt({}, nullptr, i));
  ASSERT_EQ(c->FieldCount(), 40u);
  for (int64_t i = 0; i < 40; ++i) {
    ValuePtr v = c->Get(std::to_string(300 + i));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(v->int_value(), i);
    EXPECT_EQ(c->Fields()[static_cast<size_t>(i)].first, std::to_string(300 + i));
  }
  Config::FieldList fields = c->TakeFields();
  fields.emplace_back(Name::Position(1000), Value::NewInt({}, nullptr, 1000));
  c->RestoreFields(std::move(fields), true);
  EXPECT_EQ(c->Get("1000")->int_value(), 1000);
  EXPECT_EQ(c->Get("339")->int_value(), 39);
}

// Every value a build makes under one MetaData shares its one Meta; handles copy, move and
// compare as pointers do.
TEST(MetaTest, ValuesOfABuildShareOneSource) {
  ConfigPtr c = Tree(Any::Map({{"a", Any::Map({{"f", 1}})}, {"l", Any::List({"x"})}}),
                     {MetaData("quorlix.yml"), PathSep(".")});
  const MetaPtr& meta = c->meta();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->Source, "quorlix.yml");
  ConfigPtr a = *c->Child("a", -1);
  EXPECT_TRUE(a->meta() == meta);
  EXPECT_TRUE(a->Get("f")->meta() == meta);
  EXPECT_TRUE((*c->Child("l", -1))->ListAt(0)->meta() == meta);
  EXPECT_TRUE(Config::New()->meta() == nullptr);

  MetaPtr copy = meta;
  MetaPtr moved = std::move(copy);
  EXPECT_TRUE(copy == nullptr);
  EXPECT_TRUE(moved == meta);
  copy = MetaPtr::Make(Meta{"other.yml"});
  EXPECT_FALSE(copy == meta);
  copy = moved;
  EXPECT_EQ(copy->Source, "quorlix.yml");
  c.reset();
  EXPECT_EQ(a->Get("f")->meta()->Source, "quorlix.yml");
}

// --- errors ---

TEST(ErrorsTest, MessageForms) {
  auto meta = std::make_shared<const Meta>(Meta{"quorlix.yml"});
  EXPECT_EQ(MessagePath(kErrMissingField, meta, "", "servers.main.port"),
            "missing field accessing 'servers.main.port' (source:'quorlix.yml')");
  EXPECT_EQ(MessagePath(kErrMissingField, nullptr, "", ""), "missing field accessing config");
  EXPECT_EQ(MessageMeta("x", std::make_shared<const Meta>(Meta{""})), "x");

  Error base = RaiseErr(kErrMissingField, "");
  EXPECT_EQ(Msg(base), "missing field");
  EXPECT_THAT(base, ErrorIs(kErrMissingField));

  Error crit = RaiseCritical(kErrTypeMismatch, "bad");
  const ConfigError* ce = AsConfigError(crit);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Message(), "(assert) bad");
  EXPECT_EQ(ce->Class(), kErrClassImplementation);
  EXPECT_FALSE(ce->Trace().empty());
  EXPECT_EQ(Msg(crit).rfind("(assert) bad\nTrace:", 0), 0u);
  EXPECT_EQ(Msg(crit).back(), '\n');
  EXPECT_EQ(AsConfigError(RaiseCritical(NewError(""), ""))->Message(), "");
}

}  // namespace
}  // namespace qx::conftree
