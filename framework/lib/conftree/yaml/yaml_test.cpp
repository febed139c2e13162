#include "framework/lib/conftree/yaml/yaml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "framework/core/util/files.h"
#include "framework/lib/conftree/unpack.h"
#include "framework/lib/conftree/yaml/limits.h"
#include "platform/runtime/runtime.h"
#include "tests/testing/in_runtime.h"
#include "tests/testing/matchers.h"

namespace qx::conftree::yaml {
namespace {

using ::qx::testing::ErrorIs;
using ::qx::testing::InRuntime;
using ::qx::testing::IsOk;

const OptionList kDots = {PathSep(".")};

TEST(NewConfigTest, KeysAndPaths) {
  Result<ConfigPtr> r = NewConfig(
      "server:\n  port: 8080\na.b: 1\n\"c.d\": 2\n'e.f': 3\nlist: [x, z]\ntrue: yes\n", kDots);
  ASSERT_THAT(r, IsOk());
  const ConfigPtr& c = *r;
  EXPECT_EQ(c->Int("server.port", -1, kDots).value_or(0), 8080);
  // A dotted plain key nests; a quoted one stays one field.
  EXPECT_EQ(c->Int("a.b", -1, kDots).value_or(0), 1);
  EXPECT_TRUE(c->HasField("c.d"));
  EXPECT_TRUE(c->HasField("e.f"));
  EXPECT_FALSE(c->HasField("c"));
  EXPECT_EQ(c->String("list", 1, kDots).value_or(""), "z");
  // A plain key `true` stays the text; its value is a boolean.
  EXPECT_TRUE(c->Bool("true", -1, kDots).value_or(false));
}

TEST(NewConfigTest, EmptyAndRefusedRoots) {
  for (const char* text : {"", "# comment only\n", "---\n"}) {
    Result<ConfigPtr> r = NewConfig(text);
    ASSERT_TRUE(r) << text;
    EXPECT_TRUE((*r)->GetFields().empty()) << text;
  }
  Result<ConfigPtr> scalar = NewConfig("just text");
  ASSERT_FALSE(scalar);
  EXPECT_NE(scalar.error().Message().find("top level"), std::string_view::npos)
      << scalar.error().Message();
  Result<ConfigPtr> list = NewConfig("- a\n- b\n");
  ASSERT_THAT(list, IsOk());
  EXPECT_TRUE((*list)->IsArray());
}

TEST(NewConfigTest, Errors) {
  Result<ConfigPtr> syntax = NewConfig("a: 1\nb: 2\nc: [\n");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().Message(), "line 3: did not find expected node content");
  Result<ConfigPtr> decode = NewConfig("a: *x\n");
  ASSERT_FALSE(decode);
  EXPECT_EQ(decode.error().Message(), "yaml: unknown anchor 'x' referenced");
}

// Small documents that expand through aliases into a large tree are refused before the tree
// is built: by the number of nodes and by the length of the texts they copy.
TEST(NewConfigTest, AliasAmplificationIsRefused) {
  // Five anchored lists, each of ten uses of the one before, and seven uses of the last:
  // about 780,000 nodes from some 300 bytes.
  std::string nodes = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 5; ++i) {
    const std::string use = "*a" + std::to_string(i - 1);
    nodes += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + use;
    for (int k = 1; k < 10; ++k) nodes += ", " + use;
    nodes += "]\n";
  }
  nodes += "z: [*a4, *a4, *a4, *a4, *a4, *a4, *a4]\n";
  ASSERT_LT(nodes.size(), 400u);
  // A text of 100 KiB used 1,000 times: few nodes, 100 MiB of text from 105 KiB, whose
  // budget is 32 MiB and 512 bytes for each of its bytes.
  std::string texts = "t: &t " + std::string(100 << 10, 'x') + "\nu: [*t";
  for (int k = 1; k < 1000; ++k) texts += ", *t";
  texts += "]\n";
  const std::string texts_budget = std::to_string(AliasBudget(texts.size()) >> 20);
  ASSERT_EQ(texts_budget, "83");
  for (const auto& [text, mib] : {std::pair{nodes, std::string("32")}, {texts, texts_budget}}) {
    Result<ConfigPtr> r = NewConfig(text, kDots);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "yaml: aliases expand to more than " + mib +
                                       " MiB of configuration (512 bytes per node plus its text)");
  }
  // A large request set that shares one header list among many requests (some 60 MiB of
  // tree through aliases, from a file of about 530 KiB) is within the budget of its size:
  // the budget is not one sum for every file.
  std::string many =
      "common: &h\n  - Accept: application/json\n  - X-Client: q\n"
      "  - X-Trace: t\nrequests:\n";
  for (int i = 0; i < 12000; ++i) {
    many += "  - {url: 'http://h/i/" + std::to_string(i) + "', headers: *h}\n";
  }
  Result<ConfigPtr> big = NewConfig(many, kDots);
  ASSERT_THAT(big, IsOk());
  Result<std::string> last = (*big)->String("requests.11999.headers.2.X-Trace", -1, kDots);
  ASSERT_THAT(last, IsOk());
  EXPECT_EQ(*last, "t");
  // Anchors used as configurations use them are untouched by the budget.
  Result<ConfigPtr> shared = NewConfig(
      "base: &base {timeout: 5s, retries: 3, hosts: [a, b, c]}\n"
      "one: *base\ntwo: {<<: *base, retries: 1}\n",
      kDots);
  ASSERT_THAT(shared, IsOk());
  Result<std::string> timeout = (*shared)->String("two.timeout", -1, kDots);
  ASSERT_THAT(timeout, IsOk());
  EXPECT_EQ(*timeout, "5s");
  Result<std::string> host = (*shared)->String("one.hosts.2", -1, kDots);
  ASSERT_THAT(host, IsOk());
  EXPECT_EQ(*host, "c");
}

// Mapping keys that are list positions pad lists with nulls up to them; one document may pad
// at most kMaxListPadding nulls in all, or kListPaddingPerByte per byte of its text when that
// is more, so a few hundred bytes cannot build a huge tree, while a long file pads as much as
// its many lists need.
TEST(NewConfigTest, ListPaddingIsBounded) {
  // Eight keys of 65,000 each: over half a million nulls from 128 bytes.
  std::string eight = "{";
  for (int i = 0; i < 8; ++i) eight += (i ? ", k" : "k") + std::to_string(i) + ": {65000: 1}";
  eight += "}";
  ASSERT_EQ(eight.size(), 128u);
  for (const std::string& text :
       {eight, std::string("{k: {4000: 1}, l: {97: 1}}"), std::string("a.5000.b: 1\n")}) {
    SCOPED_TRACE(text);
    Result<ConfigPtr> r = NewConfig(text, kDots);
    ASSERT_FALSE(r);
    EXPECT_EQ(ReasonOf(r.error()), kErrOutOfRangeIndex);
    EXPECT_NE(r.error().Message().find("lists may be padded with at most 4096 nulls in one "
                                       "operation accessing '"),
              std::string_view::npos)
        << r.error().Message();
  }
  // Up to the budget, in one list or spread over several, the tree is built.
  for (const char* text : {"{k: {4096: 1}}", "{k: {4000: 1}, l: {96: 1}}", "a.3.b.2: 1\n"}) {
    SCOPED_TRACE(text);
    Result<ConfigPtr> r = NewConfig(text, kDots);
    ASSERT_THAT(r, IsOk());
  }
  Result<ConfigPtr> full = NewConfig("{k: {4096: 1}}", kDots);
  EXPECT_EQ((*(*full)->Child("k", -1))->ListLen(), 4097u);

  // 4,097 requests, each asserting the second element of a list, pad one null each.
  std::string many = "requests:\n";
  for (int i = 0; i < 4097; ++i) {
    many += "  - assert: {equals: {_ctx.response.body_json.tags.1: x}}\n";
  }
  EXPECT_THAT(NewConfig(many, kDots), IsOk());
  // The budget of a longer text: four nulls per byte.
  const std::string filler = "# " + std::string(2000, '-') + "\n";
  const std::string fits = filler + "k: {7000: 1}\n";
  EXPECT_THAT(NewConfig(fits, kDots), IsOk());
  const std::string over = filler + "k: {9000: 1}\n";
  Result<ConfigPtr> refused = NewConfig(over, kDots);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ReasonOf(refused.error()), kErrOutOfRangeIndex);
  EXPECT_NE(refused.error().Message().find("lists may be padded with at most " +
                                           std::to_string(4 * over.size()) + " nulls"),
            std::string_view::npos)
      << refused.error().Message();
}

// Each element of a list pads within a budget of its own, and padding is kept as gaps: an
// array assertion, whose element i is a condition padding a list of its own up to i, builds
// with n elements keeping n entries (n²/2 nulls would not fit in memory), and so does its
// plain form. Within one element the budget holds as for a whole document.
TEST(NewConfigTest, ListElementsPadWithinTheirOwnBudget) {
  constexpr int kElements = 100000;
  std::string text = "and:\n";
  for (int i = 0; i < kElements; ++i) {
    text += "  - equals: {b." + std::to_string(i) + ".v: " + std::to_string(i) + "}\n";
  }
  Result<ConfigPtr> tree = NewConfig(text, kDots);
  ASSERT_THAT(tree, IsOk());
  Result<ConfigPtr> last =
      (*tree)->Child("and." + std::to_string(kElements - 1) + ".equals.b", -1, kDots);
  ASSERT_THAT(last, IsOk());
  EXPECT_EQ((*last)->ListLen(), size_t{kElements});
  EXPECT_EQ((*last)->ListEntries().stored(), 1u);
  EXPECT_EQ((*tree)->Int("and.77.equals.b.77.v", -1, kDots).value_or(0), 77);
  // A gap reads as a null placed at its position.
  Result<ConfigPtr> b77 = (*tree)->Child("and.77.equals.b", -1, kDots);
  EXPECT_EQ((*b77)->ListAt(5)->kind(), Kind::kNil);
  EXPECT_EQ((*b77)->ListAt(5)->ctx().Path("."), "and.77.equals.b.5");

  Result<Any> plain = (*tree)->Reify();
  ASSERT_THAT(plain, IsOk());
  const AnyList& conditions = *plain->AsMap()->Find("and")->AsList();
  ASSERT_EQ(conditions.size(), size_t{kElements});
  const Any& b = *conditions[kElements - 1].AsMap()->Find("equals")->AsMap()->Find("b");
  EXPECT_EQ(b.AsList()->size(), size_t{kElements});
  EXPECT_EQ(b.AsList()->stored(), 1u);

  Result<ConfigPtr> within = NewConfig("- {k: {4000: 1}, l: {97: 1}}\n- {k: {4000: 1}}\n", kDots);
  ASSERT_FALSE(within);
  EXPECT_EQ(ReasonOf(within.error()), kErrOutOfRangeIndex);
  EXPECT_THAT(NewConfig("- {k: {4000: 1}, l: {96: 1}}\n- {k: {4000: 1}}\n", kDots), IsOk());
}

TEST(NewConfigTest, NestingUpToTheLimitBuildsATree) {
  const auto nested = [](int64_t n) {
    std::string text;
    for (int64_t i = 1; i < n; ++i) text += "{a: ";
    text += "{a: 1}";
    for (int64_t i = 1; i < n; ++i) text += "}";
    return text;
  };
  Result<ConfigPtr> deep = NewConfig(nested(kMaxDepth), kDots);
  ASSERT_THAT(deep, IsOk());
  std::string path = "a";
  for (int64_t i = 1; i < kMaxDepth; ++i) path += ".a";
  EXPECT_EQ((*deep)->Int(path, -1, kDots).value_or(0), 1);
  Result<ConfigPtr> deeper = NewConfig(nested(kMaxDepth + 1), kDots);
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().Message(),
            "exceeded maximum nesting depth of " + std::to_string(kMaxDepth));
}

// Texts nested exactly `n` collections deep (the tree then nests `n` levels).
std::string FlowMaps(int64_t n) {
  std::string text;
  for (int64_t i = 1; i < n; ++i) text += "{a: ";
  text += "{a: 1}";
  for (int64_t i = 1; i < n; ++i) text += "}";
  return text;
}
std::string FlowLists(int64_t n) {
  return std::string(static_cast<size_t>(n), '[') + "1" + std::string(static_cast<size_t>(n), ']');
}
std::string BlockMaps(int64_t n) {
  std::string text;
  for (int64_t i = 0; i + 1 < n; ++i) {
    text += std::string(static_cast<size_t>(i), ' ');
    text += "a:\n";
  }
  text += std::string(static_cast<size_t>(n - 1), ' ');
  text += "b: 1\n";
  return text;
}
// A flat list whose last item holds the one before it: the value nests, the text does not.
std::string AliasChain(int64_t n) {
  std::string text = "- &a0 {k: v}\n";
  for (int64_t i = 1; i + 1 < n; ++i) {
    text += "- &a";
    text += std::to_string(i);
    text += " {k: *a";
    text += std::to_string(i - 1);
    text += "}\n";
  }
  return text;
}
// One flat key whose path parts make the levels.
std::string DottedKey(int64_t n) {
  std::string text = "? a";
  for (int64_t i = 1; i < n; ++i) text += ".a";
  text += "\n: 1\n";
  return text;
}

struct Deep {
  Any a;
  static const FieldTable<Deep>& ConfigFields() {
    static const FieldTable<Deep> kFields{QX_CONF_FIELD(Deep, a)};
    return kFields;
  }
};

// Configuration is read on tasks, whose stacks are small: input nested up to the limit must
// be read, unpacked and freed there, and deeper input must fail with the limit's message
// rather than overflow the stack.
TEST(NewConfigTest, NestingAtTheLimitOnATaskStack) {
  const std::string limit = "exceeded maximum nesting depth of " + std::to_string(kMaxDepth);
  const struct {
    const char* name;
    std::string (*make)(int64_t);
  } shapes[] = {{"flow maps", FlowMaps},
                {"flow lists", FlowLists},
                {"block maps", BlockMaps},
                {"alias chain", AliasChain},
                {"dotted key", DottedKey}};
  InRuntime([&] {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(shape.name);
      {
        Result<ConfigPtr> deep = NewConfig(shape.make(kMaxDepth), kDots);
        ASSERT_THAT(deep, IsOk());
        Result<Any> plain = (*deep)->Reify(kDots);
        ASSERT_THAT(plain, IsOk());
        if ((*deep)->IsDict()) {
          Deep rec;
          Error err = (*deep)->Unpack(&rec, kDots);
          ASSERT_THAT(err, IsOk());
          EXPECT_EQ(rec.a.kind(), Any::Kind::kMap);
        }
      }
      Result<ConfigPtr> deeper = NewConfig(shape.make(kMaxDepth + 1), kDots);
      ASSERT_FALSE(deeper);
      EXPECT_NE(deeper.error().Message().find(limit), std::string_view::npos)
          << deeper.error().Message();
    }
    // A key of many thousand parts fails the same way, naming only the path up to the limit.
    Result<ConfigPtr> hostile = NewConfig(DottedKey(100000), kDots);
    ASSERT_FALSE(hostile);
    EXPECT_THAT(hostile.error(), ErrorIs(kErrMaxDepth));
    EXPECT_LT(hostile.error().Message().size(), size_t{400}) << hostile.error().Message();
  });
}

TEST(NewConfigTest, WithFile) {
  char dir_template[] = "/tmp/qx_yaml_test_XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string path = dir + "/quorlix.yml";
  {
    std::ofstream out(path);
    out << "name: test\nnested:\n  n: 3\n";
  }
  Result<ConfigPtr> r = NewConfigWithFile(path, kDots);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ((*r)->String("name", -1, kDots).value_or(""), "test");
  ASSERT_NE((*r)->meta(), nullptr);
  EXPECT_EQ((*r)->meta()->Source, path);

  Result<ConfigPtr> missing = NewConfigWithFile(dir + "/missing.yml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), util::kErrFileNotExist);
  // Nothing but a regular file is read: a directory (or a device, a FIFO) is not there.
  Result<ConfigPtr> folder = NewConfigWithFile(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), util::kErrFileNotExist);
  std::remove(path.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace qx::conftree::yaml
