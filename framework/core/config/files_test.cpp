#include "framework/core/config/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/core/config/mask.h"
#include "platform/process/environ.h"
#include "tests/testing/matchers.h"
#include "tests/testing/temp_dir.h"

namespace qx::config {
namespace {

using ::qx::testing::IsOk;

namespace fs = std::filesystem;

using Dir = qx::testing::TempDir;

std::string Str(const Config& c, std::string_view key) {
  Result<std::string> s = c.String(key, -1);
  return s ? *s : "<" + std::string(s.error().Message()) + ">";
}

TEST(LoadFile, RendersFromItsOwnEnvAndTheProcessEnvironment) {
  Dir d;
  ASSERT_THAT(process::Setenv("QX_CFG_HOME", "/from/process"), IsOk());
  ASSERT_THAT(process::Setenv("QX_CFG_EQ", "http://h/?a=b&c=="), IsOk());
  std::string p = d.Write("main.yml",
                          "env:\n"
                          "  QX_CFG_HOME: /from/file\n"
                          "  QX_CFG_EQ: kept\n"
                          "  LIST: [a, b]\n"
                          "  INNER: HOME\n"
                          "home: $[[env.QX_CFG_HOME]]\n"
                          "eq: $[[env.QX_CFG_EQ]]\n"
                          "list: \"$[[env.LIST]]\"\n"
                          "unknown: $[[env.NOT_THERE_ANYWHERE]]\n"
                          "nested: $[[env.QX_CFG_$[[env.INNER]]]]\n");
  Result<Config> cfg = LoadFile(p);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(Str(*cfg, "home"), "/from/process");
  EXPECT_EQ(Str(*cfg, "eq"), "http://h/?a=b&c==");  // a value holding "=" overrides whole
  EXPECT_EQ(Str(*cfg, "list"), "['a','b']");
  // An unanswered reference stays; the framework resolver then answers it with its own text.
  EXPECT_EQ(Str(*cfg, "unknown"), "$[[env.NOT_THERE_ANYWHERE]]");
  EXPECT_EQ(Str(*cfg, "nested"), "/from/process");
  ASSERT_THAT(process::Unsetenv("QX_CFG_HOME"), IsOk());
  ASSERT_THAT(process::Unsetenv("QX_CFG_EQ"), IsOk());
}

// Only a regular file is a configuration file: a pipe (as `-config <(...)` gives) is one
// that is not there, and nothing is read from it.
TEST(LoadFile, APipeIsNoFile) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "value: piped\n";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
  Result<Config> c = LoadFile(path);
  char left[32];
  EXPECT_EQ(::read(fds[0], left, sizeof left), static_cast<ssize_t>(text.size()));
  ::close(fds[0]);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), path + ", file does not exist");
}

TEST(LoadFile, ErrorsNameThePath) {
  Dir d;
  Result<Config> missing = LoadFile(d.Path("nope.yml"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind(d.Path("nope.yml") + ", ", 0), 0u)
      << missing.error().Message();
  std::string bad = d.Write("bad.yml", "a: [1, 2\n");
  EXPECT_FALSE(LoadFile(bad));
}

TEST(NestedRenderingTemplate, SelfReferenceStopsAfterTheCap) {
  util::MapStr vars;
  vars.map().Put("env", value::Value(value::Map{{"X", value::Value("x$[[env.X]]")}}));
  Result<std::string> out = NestedRenderingTemplate("$[[env.X]]", vars);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->substr(0, kMaxRenderPasses), std::string(kMaxRenderPasses, 'x'));
  EXPECT_NE(out->find("$[[env.X]]"), std::string::npos);
}

// Output that outgrows its input is an error, found before memory runs out: a value
// referring to itself three times (the text, 10 KB a copy, triples at every pass), and a text that
// repeats a long value on every line (a 256 KiB value 400 times). A long value used a few times,
// and a short one used on every line, still render.
TEST(NestedRenderingTemplate, GrowthBeyondTheInputIsAnError) {
  util::MapStr vars;
  vars.map().Put(
      "env", value::Value(value::Map{
                 {"X", value::Value("$[[env.X]]$[[env.X]]$[[env.X]]" + std::string(10000, 'x'))},
                 {"LONG", value::Value(std::string(size_t{1} << 18, 'l'))},
                 {"SHORT", value::Value(std::string(1000, 's'))}}));
  std::string every_line_long, every_line_short;
  for (int i = 0; i < 400; ++i) {
    every_line_long += "k" + std::to_string(i) + ": $[[env.LONG]]\n";
    every_line_short += "k" + std::to_string(i) + ": $[[env.SHORT]]\n";
  }
  for (const std::string& text : {std::string("a: $[[env.X]]"), every_line_long}) {
    Result<std::string> out = NestedRenderingTemplate(text, vars);
    ASSERT_FALSE(out) << out->size();
    EXPECT_NE(out.error().Message().find("does a variable refer to itself?"), std::string::npos)
        << out.error().Message();
  }
  Result<std::string> few = NestedRenderingTemplate("a: $[[env.LONG]]\nb: $[[env.LONG]]", vars);
  ASSERT_TRUE(few) << few.error().Message();
  EXPECT_EQ(few->size(), 7 + 2 * (size_t{1} << 18));
  Result<std::string> short_lines = NestedRenderingTemplate(every_line_short, vars);
  ASSERT_TRUE(short_lines) << short_lines.error().Message();
  EXPECT_GT(short_lines->size(), 400u * 1000);
}

TEST(NestedRenderingTemplate, UnclosedTagIsAnError) {
  util::MapStr vars;
  Result<std::string> out = NestedRenderingTemplate("a $[[b", vars);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().Message().find("Cannot find end tag"), std::string::npos);
}

TEST(LoadPath, MergesInLexicalOrderWithListsAppendedAndFilters) {
  Dir d;
  d.Write("conf/b.yml", "requests: [b1]\n");
  d.Write("conf/a.yml", "requests: [a1, a2]\nref: $[[env.X]]\n");
  d.Write("conf/sub/c.yaml", "requests: [c1]\n");
  d.Write("conf/skip.yml", "requests: [skipped]\n");
  d.Write("conf/notes.txt", "requests: [txt]\n");
  std::string dir = d.Path("conf");
  PathFilter filter = GenerateWildcardPathFilter({"  ", "# " + dir + "/b.yml", dir + "/skip*"});
  Result<Config> cfg = LoadPathWithFilter(dir, {filter});
  ASSERT_TRUE(cfg) << cfg.error().Message();
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) {
    Result<std::string> s = cfg->String("requests", i);
    if (s) got.push_back(*s);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a1", "a2", "b1", "c1"}));
  // Files of a directory are not rendered: the reference is left for unpacking.
  EXPECT_EQ(Str(*cfg, "ref"), "$[[env.X]]");
}

// Links to directories inside the configurations directory are not entered: a link back to
// the directory itself (or above it) would merge every file again at each level, until the
// system's limit on links stops the walk. A link to a file still counts.
TEST(LoadPath, LinkedDirectoriesAreNotEntered) {
  Dir d;
  d.Write("conf/a.yml", "requests: [a1]\n");
  d.Write("conf/sub/b.yml", "requests: [b1]\n");
  d.Write("shared/c.yml", "requests: [c1]\n");
  std::string dir = d.Path("conf");
  ASSERT_EQ(::symlink(".", d.Path("conf/loop").c_str()), 0);
  ASSERT_EQ(::symlink("..", d.Path("conf/sub/up").c_str()), 0);
  ASSERT_EQ(::symlink(d.Path("shared").c_str(), d.Path("conf/shared").c_str()), 0);
  ASSERT_EQ(::symlink(d.Path("shared/c.yml").c_str(), d.Path("conf/c.yml").c_str()), 0);
  EXPECT_EQ(ListConfigFiles(dir, {}),
            (std::vector<std::string>{dir + "/a.yml", dir + "/c.yml", dir + "/sub/b.yml"}));
  Result<Config> cfg = LoadPathWithFilter(dir, {});
  ASSERT_TRUE(cfg) << cfg.error().Message();
  std::vector<std::string> got;
  for (int i = 0; i < 10; ++i) {
    Result<std::string> s = cfg->String("requests", i);
    if (s) got.push_back(*s);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a1", "c1", "b1"}));
}

TEST(GenerateWildcardPathFilter, OnlyCommentsAnswerFalse) {
  PathFilter f = GenerateWildcardPathFilter({"#*", ""});
  EXPECT_FALSE(f("anything.yml"));
}

TEST(LoadFile, ConfigurationTemplatesAreRenderedAndMerged) {
  Dir d;
  std::string tpl = d.Write("t.tpl", "requests: [\"$[[host]]\"]\n");
  std::string p = d.Write("main.yml",
                          "requests: [main]\n"
                          "configs:\n"
                          "  template:\n"
                          "    - name: one\n"
                          "      path: " +
                              tpl +
                              "\n"
                              "      variable:\n"
                              "        host: example.test\n");
  Result<Config> cfg = LoadFile(p);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(Str(*cfg, "requests.0"), "main");
  EXPECT_EQ(Str(*cfg, "requests.1"), "example.test");
}

// Relative template paths lie in the base directory given, whatever the working directory;
// also in a file that is rendered first.
TEST(LoadFile, RelativeTemplatePathsLieInTheBaseDirectory) {
  Dir d;
  d.Write("sub/t.tpl", "requests: [\"$[[host]]\"]\n");
  for (std::string head : {"", "env: {H: x}\nname: \"$[[env.H]]\"\n"}) {
    std::string p = d.Write("sub/main.yml", head +
                                                "configs:\n"
                                                "  template:\n"
                                                "    - path: t.tpl\n"
                                                "      variable: {host: h.test}\n");
    Result<Config> cfg = LoadFile(p, d.Path("sub"));
    ASSERT_TRUE(cfg) << cfg.error().Message();
    EXPECT_EQ(Str(*cfg, "requests.0"), "h.test");
    Result<Config> unbased = LoadFile(p);  // t.tpl is not in the working directory
    ASSERT_FALSE(unbased);
    EXPECT_THAT(unbased.error().Message(), ::testing::HasSubstr("template"));
  }
}

TEST(Config, EnabledDefaults) {
  Result<Config> cfg = NewConfigWithYAML("name: m\nother: {enabled: false}\n", "t");
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(cfg->Enabled(true));
  EXPECT_FALSE(cfg->Child("other", -1)->Enabled(true));
  EXPECT_TRUE(Enabled(nullptr, true));
}

TEST(Mask, SecretKeysAtEveryDepth) {
  conftree::Any plain = conftree::Any::Map(
      {{"user", "u"},
       {"Access_Token", "t1"},
       {"list", conftree::Any::List({conftree::Any::Map({{"db_password", "p"}, {"n", 1}})})},
       {"nested", conftree::Any::Map({{"client_secret", conftree::Any::Map({{"x", "y"}})}})}});
  EXPECT_EQ(MaskedJSON(plain, false),
            "{\"Access_Token\":\"******\",\"list\":[{\"db_password\":\"******\",\"n\":1}],"
            "\"nested\":{\"client_secret\":\"******\"},\"user\":\"u\"}");
}

}  // namespace
}  // namespace qx::config
