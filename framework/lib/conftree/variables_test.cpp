#include "framework/lib/conftree/variables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

#include "framework/lib/conftree/unpack.h"
#include "tests/testing/matchers.h"

namespace qx::conftree {
namespace {

using ::qx::testing::IsOk;

// A stand-in for the keystore resolver: answers only names that begin with "keystore.";
// an absent entry reads as the empty text; every other name is not answered.
struct FakeKeystore {
  std::map<std::string, std::string> entries;
  bool broken = false;
  int calls = 0;

  VariableResolver Resolver() {
    return [this](std::string_view name) -> Result<Resolution> {
      ++calls;
      if (broken) return NewError("keystore is not open");
      if (name.substr(0, 9) != "keystore.") return kErrMissingField;
      auto it = entries.find(std::string(name.substr(9)));
      return Resolution{it == entries.end() ? "" : it->second, parse::PlainParseConfig};
    };
  }
};

struct Holder {
  std::string f;
  SecretString secret;
  Duration wait{};
  static const FieldTable<Holder>& ConfigFields() {
    static const FieldTable<Holder> kFields{
        QX_CONF_FIELD(Holder, f),
        QX_CONF_FIELD(Holder, secret),
        QX_CONF_FIELD(Holder, wait),
    };
    return kFields;
  }
};

// The framework's way: trees built with expansion, the echo resolver and plain parsing; every
// read adds the keystore resolver, which is asked first.
class ExpansionTest : public ::testing::Test {
 protected:
  OptionList Base() {
    return {PathSep("."), WithVarExp(), WithResolveNOOP(),
            DefaultParseConfig(parse::PlainParseConfig)};
  }
  OptionList Read() {
    OptionList o = Base();
    o.push_back(Resolve(ks_.Resolver()));
    return o;
  }
  ConfigPtr Build(const std::string& text) {
    Result<ConfigPtr> c = NewFrom(Any::Map({{"f", text}}), Base());
    EXPECT_THAT(c, IsOk());
    return c.has_value() ? *c : Config::New();
  }
  // The text a getter reads, or "ERR:" and the error text.
  std::string Get(const std::string& text) {
    Result<std::string> r = Build(text)->String("f", -1, Read());
    return r ? *r : "ERR:" + std::string(ReasonOf(r.error()).Message());
  }

  FakeKeystore ks_;
};

TEST_F(ExpansionTest, FrameworkTable) {
  ks_.entries = {{"k", "secret"}, {"empty", ""}};
  const std::pair<const char*, const char*> cases[] = {
      {"$[[keystore.k]]", "secret"},
      {"$[[keystore.absent]]", ""},
      {"$[[n]]", "$[[n]]"},
      {"$[[n:d]]", "$[[n]]"},
      {"$[[n:+a]]", "a"},
      {"$[[n:?m]]", "$[[n]]"},
      {"$[[keystore.k:d]]", "secret"},
      {"$[[keystore.absent:d]]", "d"},
      {"$[[keystore.empty:d]]", "d"},
      {"$[[keystore.k:+a]]", "a"},
      {"$[[keystore.absent:+a]]", ""},
      {"$[[keystore.k:?m]]", "secret"},
      {"$[[keystore.absent:?no key]]", "ERR:no key"},
      {"x$[[n]]y", "x$[[n]]y"},
      {"x$[[keystore.k]]y", "xsecrety"},
      {"x$[[keystore.absent]]y", "ERR:can not resolve reference: keystore.absent"},
      {"$[[env.007]]", "$[[env.7]]"},
      {"$[['a.b']]", "$[[a.b]]"},
      {"a$$b$]c", "a$b]c"},
      {"tail$", "tail$"},
      {"$x and ]] and :", "$x and ]] and :"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Get(text), want) << text;

  ks_.broken = true;
  EXPECT_EQ(Get("$[[keystore.k]]"), "$[[keystore.k]]");
}

TEST_F(ExpansionTest, ResolvedTextsAreTyped) {
  ks_.entries = {{"octal", "010"}, {"word", "on"}, {"blank", "   "}, {"null", "null"}};
  OptionList read = Read();
  EXPECT_EQ(*Build("$[[n:+5]]")->Int("f", -1, read), 5);
  EXPECT_EQ(*Build("$[[keystore.octal]]")->Int("f", -1, read), 8);
  EXPECT_EQ(*Build("$[[keystore.word]]")->Bool("f", -1, read), true);
  EXPECT_EQ(*Build("$[[keystore.blank]]")->String("f", -1, read), "   ");
  Options o = MakeOptions(read);
  ValuePtr v = Build("$[[keystore.null]]")->Get("f");
  EXPECT_EQ((*v->Resolved(o))->kind(), Kind::kNil);
  EXPECT_EQ(Build("$[[n:+5]]")->Get("f")->kind(), Kind::kDynamic);
}

struct Ints {
  std::vector<int64_t> f;
  static const FieldTable<Ints>& ConfigFields() {
    static const FieldTable<Ints> kFields{QX_CONF_FIELD(Ints, f)};
    return kFields;
  }
};

// A resolved value of every kind, trees included, keeps the text its resolver gave, the
// place and the source of the value it resolves; stored values keep no such text.
TEST(ResolvedValueTest, KeepsTheResolverTextPlaceAndSource) {
  const std::map<std::string, std::string> texts = {
      {"octal", "010"},   {"word", "on"},   {"half", "0.50"}, {"plain", "text"},
      {"list", "[1, 2]"}, {"none", "null"}, {"map", "{a: 1}"}};
  VariableResolver resolver = [&texts](std::string_view name) -> Result<Resolution> {
    auto it = texts.find(std::string(name));
    if (it == texts.end()) return kErrMissingField;
    return Resolution{it->second, parse::FullParseConfig};
  };
  const OptionList build = {PathSep("."), WithVarExp(), MetaData("f.yml")};
  OptionList read = build;
  read.push_back(Resolve(resolver));
  const Options o = MakeOptions(read);
  const std::pair<const char*, Kind> cases[] = {{"octal", Kind::kUint}, {"word", Kind::kBool},
                                                {"half", Kind::kFloat}, {"plain", Kind::kString},
                                                {"list", Kind::kSub},   {"none", Kind::kNil},
                                                {"map", Kind::kSub}};
  for (const auto& [name, kind] : cases) {
    Result<ConfigPtr> c =
        NewFrom(Any::Map({{"a", Any::Map({{"f", "$[[" + std::string(name) + "]]"}})}}), build);
    ASSERT_THAT(c, IsOk());
    ValuePtr stored = *(*c)->GetField("a.f", -1, o);
    EXPECT_EQ(stored->raw_text(), nullptr) << name;
    Result<ValuePtr> r = stored->Resolved(o);
    ASSERT_THAT(r, IsOk()) << name;
    EXPECT_EQ((*r)->kind(), kind) << name;
    ASSERT_NE((*r)->raw_text(), nullptr) << name;
    EXPECT_EQ(*(*r)->raw_text(), texts.at(name));
    EXPECT_EQ(*stored->ToString(o), texts.at(name));
    EXPECT_EQ((*r)->ctx().Path("."), "a.f") << name;
    ASSERT_TRUE((*r)->meta()) << name;
    EXPECT_EQ((*r)->meta()->Source, "f.yml") << name;
  }
  EXPECT_EQ(*(*NewFrom(Any::Map({{"f", "$[[octal]]"}}), build))->Uint("f", -1, read), 8u);
  EXPECT_EQ(*(*NewFrom(Any::Map({{"f", "$[[half]]"}}), build))->Float("f", -1, read), 0.5);
  // A typed list reads the entries of the list a reference resolves to.
  Ints ints;
  ASSERT_THAT((*NewFrom(Any::Map({{"f", "$[[list]]"}}), build))->Unpack(&ints, read), IsOk());
  EXPECT_EQ(ints.f, (std::vector<int64_t>{1, 2}));
}

TEST_F(ExpansionTest, TextFieldsKeepResolvedText) {
  ks_.entries = {{"octal", "010"}, {"word", "on"}, {"pw", "hunter2"}, {"arrow", "p-->q-->r"}};
  Result<ConfigPtr> c =
      NewFrom(Any::Map({{"f", "$[[keystore.octal]]"}, {"secret", "$[[keystore.pw]]"}}), Base());
  ASSERT_TRUE(c.has_value());
  Holder h;
  ASSERT_THAT((*c)->Unpack(&h, Read()), IsOk());
  EXPECT_EQ(h.f, "010");
  EXPECT_EQ(h.secret.String(), "$[[keystore.pw]]");
  EXPECT_EQ(h.secret.Get(), "hunter2");
  // The resolved text is the secret whole, however many "-->" it holds.
  Result<ConfigPtr> arrow = NewFrom(Any::Map({{"secret", "$[[keystore.arrow]]"}}), Base());
  ASSERT_THAT((*arrow)->Unpack(&h, Read()), IsOk());
  EXPECT_EQ(h.secret.String(), "$[[keystore.arrow]]");
  EXPECT_EQ(h.secret.Get(), "p-->q-->r");
  // One rule for the text of a resolved value: the typed getter reads what unpacking stores.
  EXPECT_EQ(*(*c)->String("f", -1, Read()), "010");
  EXPECT_EQ(*Build("$[[keystore.word]]")->String("f", -1, Read()), "on");

  Result<ConfigPtr> w =
      NewFrom(Any::Map({{"f", "$[[keystore.word]]"}, {"secret", "pre-$[[keystore.pw]]"}}), Base());
  ASSERT_THAT((*w)->Unpack(&h, Read()), IsOk());
  EXPECT_EQ(h.f, "on");
  EXPECT_EQ(h.secret.String(), "******");
  EXPECT_EQ(h.secret.Get(), "pre-hunter2");
}

// A reference read into a duration is read as its text: a resolved "30" has no unit.
TEST_F(ExpansionTest, DurationsFromReferencesAreTexts) {
  ks_.entries = {{"bare", "30"}, {"unit", "1m30s"}};
  Holder h;
  Result<ConfigPtr> unit = NewFrom(Any::Map({{"wait", "$[[keystore.unit]]"}}), Base());
  ASSERT_TRUE(unit.has_value());
  ASSERT_THAT((*unit)->Unpack(&h, Read()), IsOk());
  EXPECT_EQ(h.wait, std::chrono::seconds(90));
  Result<ConfigPtr> bare = NewFrom(Any::Map({{"wait", "$[[keystore.bare]]"}}), Base());
  ASSERT_TRUE(bare.has_value());
  Error err = (*bare)->Unpack(&h, Read());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "missing unit in duration \"30\" accessing 'wait'");
  // The number itself in the file still counts seconds.
  Result<ConfigPtr> number = NewFrom(Any::Map({{"wait", 30}}), Base());
  ASSERT_THAT((*number)->Unpack(&h, Read()), IsOk());
  EXPECT_EQ(h.wait, std::chrono::seconds(30));
}

TEST_F(ExpansionTest, ResolvedOncePerOperation) {
  ks_.entries = {{"k", "v"}};
  ConfigPtr c = Build("$[[keystore.k]]");
  Holder h;
  ASSERT_THAT(c->Unpack(&h, Read()), IsOk());
  EXPECT_EQ(ks_.calls, 1);
  ASSERT_THAT(c->Unpack(&h, Read()), IsOk());
  EXPECT_EQ(ks_.calls, 2);
}

TEST(ExpansionSyntaxTest, OperatorsNestingAndErrors) {
  std::map<std::string, std::string> vars = {{"b", "x"}, {"a.x", "deep"}};
  OptionList opts = {PathSep("."), WithVarExp(),
                     Resolve([&](std::string_view name) -> Result<Resolution> {
                       auto it = vars.find(std::string(name));
                       if (it == vars.end()) return kErrMissingField;
                       return Resolution{it->second, parse::PlainParseConfig};
                     })};
  auto get = [&](const char* text) {
    Result<ConfigPtr> c = NewFrom(Any::Map({{"f", text}}), opts);
    if (!c) return "ERR:" + std::string(c.error().Message());
    Result<std::string> r = (*c)->String("f", -1, opts);
    return r ? *r : "ERR:" + std::string(ReasonOf(r.error()).Message());
  };
  EXPECT_EQ(get("$[[zz:b:c]]"), "b:c");
  EXPECT_EQ(get("$[[zz:x:+y]]"), "x:+y");
  EXPECT_EQ(get("<$[[zz:]]>"), "<>");
  EXPECT_EQ(get("$[[a.$[[b]]]]"), "deep");
  EXPECT_EQ(get("$[[zz:$[[b]]]]"), "x");
  EXPECT_EQ(get("$[[zz]]"), "ERR:missing field");
  EXPECT_EQ(get("$[[]]"), "ERR:empty expansion parsing splice accessing 'f'");
  EXPECT_EQ(get("$[[:x]]"), "ERR:empty expansion parsing splice accessing 'f'");
  EXPECT_EQ(get("$[[a"), "ERR:missing ']]' parsing splice accessing 'f'");
  EXPECT_EQ(get("$[[a:"), "ERR:missing ']]' parsing splice accessing 'f'");
  EXPECT_EQ(get("$[[zz:?]]"), "ERR:");
  Result<ConfigPtr> deep = NewFrom(Any::Map({{"a", Any::Map({{"l", Any::List({"$[[x"})}})}}), opts);
  EXPECT_EQ(deep.error().Message(), "missing ']]' parsing splice accessing 'a.l.0'");

  Result<ConfigPtr> plain = NewFrom(Any::Map({{"f", "$[[b]] $$"}}));
  EXPECT_EQ(*(*plain)->String("f", -1), "$[[b]] $$");
  Result<ConfigPtr> esc = NewFrom(Any::Map({{"f", "a$$b"}}), {WithVarExp()});
  EXPECT_EQ((*esc)->Get("f")->kind(), Kind::kString);
  EXPECT_EQ(*(*esc)->String("f", -1), "a$b");

  Result<ConfigPtr> nores = NewFrom(Any::Map({{"f", "$[[b]]"}}), opts);
  OptionList with_no_resolve = opts;
  with_no_resolve.push_back(WithNoResolve());
  EXPECT_EQ(*(*nores)->String("f", -1, with_no_resolve), "$[[b]]");
}

// The text a reference-expanding tree gives for field "f" holding `text`, or "ERR:" and the
// error; only the name "x" resolves (to "found").
std::string ExpandOne(const std::string& text) {
  OptionList opts = {PathSep("."), WithVarExp(),
                     Resolve([](std::string_view name) -> Result<Resolution> {
                       if (name == "x") return Resolution{"found", parse::PlainParseConfig};
                       return kErrMissingField;
                     })};
  Result<ConfigPtr> c = NewFrom(Any::Map({{"f", text}}), opts);
  if (!c) return "ERR:" + std::string(c.error().Message());
  Result<std::string> r = (*c)->String("f", -1, opts);
  return r ? *r : "ERR:" + std::string(ReasonOf(r.error()).Message());
}

std::string Repeat(std::string_view part, int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n; ++i) s += part;
  return s;
}

const std::string kNestingLimit = "ERR:exceeded maximum nesting depth of " +
                                  std::to_string(kMaxDepth) + " parsing splice accessing 'f'";

// References nest up to the bound every other nesting has; one more fails when the tree is
// built (not when it is read, on a task's stack), however deep the text goes.
TEST(ExpansionSyntaxTest, ReferenceNestingIsBounded) {
  // Each level's name is missing, so its default (the next level) counts.
  auto nested = [&](int64_t levels) {
    return Repeat("$[[zz:", levels - 1) + "$[[x]]" + Repeat("]]", levels - 1);
  };
  EXPECT_EQ(ExpandOne(nested(kMaxDepth)), "found");
  EXPECT_EQ(ExpandOne(nested(kMaxDepth + 1)), kNestingLimit);
  EXPECT_EQ(ExpandOne(Repeat("$[[", 500) + "a" + Repeat("]]", 500)), kNestingLimit);
  EXPECT_EQ(ExpandOne("$[[a$[[b" + Repeat("$[[", kMaxDepth)), kNestingLimit);
  EXPECT_EQ(ExpandOne(Repeat("$[[", 40000)), kNestingLimit);
}

// Long texts cost time in proportion to their length (a search of the rest of the text at
// each token took minutes for these).
TEST(ExpansionSyntaxTest, LongTextsTakeLinearTime) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t n = 300000;
  EXPECT_EQ(ExpandOne("$[[zz:" + Repeat(":", n) + "]]"), std::string(n, ':'));
  EXPECT_EQ(ExpandOne(Repeat("$$", n) + "$[[x]]"), std::string(n, '$') + "found");
  EXPECT_EQ(ExpandOne(Repeat("$[[x]]-", n / 10)), Repeat("found-", n / 10));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ExpansionSyntaxTest, ResolverChainOrder) {
  std::vector<std::string> asked;
  auto make = [&](std::string id, bool answers) {
    return Resolve([&asked, id, answers](std::string_view) -> Result<Resolution> {
      asked.push_back(id);
      if (!answers) return NewError("no " + id);
      return Resolution{id, parse::PlainParseConfig};
    });
  };
  Options none = MakeOptions({make("first", false), make("second", false)});
  Result<Resolution> r = detail::ResolveEnv(none, "x");
  EXPECT_EQ(asked, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(r.error().Message(), "no first");
  asked.clear();
  Options one = MakeOptions({make("first", true), make("second", true)});
  EXPECT_EQ(detail::ResolveEnv(one, "x")->text, "second");
  EXPECT_EQ(asked, (std::vector<std::string>{"second"}));
  EXPECT_EQ(detail::ResolveEnv(MakeOptions({}), "x")->text, "");
}

}  // namespace
}  // namespace qx::conftree
