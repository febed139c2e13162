#include "compiler/src/compiler/yaml_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "compiler/src/lib/yaml_read_back.h"

namespace qx::compiler {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

std::string Float(double d) {
  std::string out;
  AppendFloat(out, d);
  return out;
}

TEST(YamlWriterTest, FloatsStayFloats) {
  EXPECT_EQ(Float(1), "1.0");
  EXPECT_EQ(Float(-0.0), "-0.0");
  EXPECT_EQ(Float(2.5), "2.5");
  EXPECT_EQ(Float(0.1), "0.1");
  EXPECT_EQ(Float(1e300), "1.0e+300");
  EXPECT_EQ(Float(2.5e-10), "2.5e-10");
  EXPECT_EQ(Float(123456789012345680000.0), "123456789012345683968.0");
  EXPECT_EQ(Float(1.5e25), "1.5e+25");
  EXPECT_EQ(Float(std::numeric_limits<double>::infinity()), ".inf");
  EXPECT_EQ(Float(-std::numeric_limits<double>::infinity()), "-.inf");
  EXPECT_EQ(Float(std::nan("")), ".nan");
}

TEST(YamlWriterTest, StringEscapes) {
  EXPECT_EQ(Quoted(""), R"("")");
  EXPECT_EQ(Quoted("true"), R"("true")");
  EXPECT_EQ(Quoted("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(Quoted(std::string("\0\a\b\t\n\v\f\r\x1b\x01\x7f", 11)),
            R"("\0\a\b\t\n\v\f\r\e\x01\x7F")");
  EXPECT_EQ(Quoted("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"");
  EXPECT_EQ(Quoted("\xC2\x85\xE2\x80\xA8\xEF\xBB\xBF\xEF\xBF\xBF"), R"("\x85\u2028\uFEFF\uFFFF")");
  // Malformed bytes, each on its own.
  EXPECT_EQ(Quoted("a\xFF\xC3(\xED\xA0\x80"), R"("a\xFF\xC3(\xED\xA0\x80")");
}

TEST(YamlWriterTest, BlockStyle) {
  Value root = Value::Map();
  Value list = Value::List();
  list.Append(Value::Int(1));
  Value item = Value::Map();
  item.Set("k", Value::String("v"));
  item.Set("n", Value::List());
  list.Append(std::move(item));
  Value inner = Value::List();
  inner.Append(Value::Bool(true));
  inner.Append(Value());
  list.Append(std::move(inner));
  root.Set("list", std::move(list));
  root.Set("empty", Value::Map());
  root.Set("f", Value::Float(3));
  EXPECT_EQ(WriteYaml(root), R"(list:
  - 1
  - k: "v"
    n: []
  -
    - true
    - null
empty: {}
f: 3.0
)");
  EXPECT_EQ(WriteYaml(Value::Map()), "{}\n");
}

// The limit holds for the key as written: a key that quoting takes past it goes explicit too.
TEST(YamlWriterTest, LongKeysUseTheExplicitForm) {
  const std::string plain(2000, 'k');
  const std::string spaced = std::string(997, 'k') + " ";  // 1,000 bytes once quoted: simple
  const std::string longer = std::string(998, 'k') + " ";  // 1,001 once quoted: explicit
  const struct {
    std::string key;
    std::string written;
  } cases[] = {
      {plain, "? " + plain + "\n:\n  a: 1\n"},
      {spaced, '"' + spaced + "\":\n  a: 1\n"},
      {longer, "? \"" + longer + "\"\n:\n  a: 1\n"},
  };
  for (const auto& c : cases) {
    Value root = Value::Map();
    Value nested = Value::Map();
    nested.Set("a", Value::Int(1));
    root.Set(c.key, std::move(nested));
    EXPECT_EQ(WriteYaml(root), c.written) << c.key.size();
  }
}

TEST(YamlWriterTest, KeysArePlainUnlessThatWouldChangeThem) {
  const struct {
    std::string_view key;
    std::string_view written;
  } cases[] = {
      {"_ctx.response.body_json.a.0", "_ctx.response.body_json.a.0"},
      {"content-type", "content-type"},
      {"0", "0"},
      {"true", "true"},
      {"c d", "c d"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"", "\"\""},
      {"a: b", "\"a: b\""},
      {"<<", "\"<<\""},
      {"-x", "\"-x\""},
      {" x", "\" x\""},
      {"x ", "\"x \""},
      {"a#b", "a#b"},
      {"_ctx.response.body_json.@id", "_ctx.response.body_json.@id"},
      {"it's a[0] {x}, $y:z", "it's a[0] {x}, $y:z"},
      {"a::b", "a::b"},
      {"a #b", "\"a #b\""},
      {"a:", "\"a:\""},
      {"@id", "\"@id\""},
      {"'x'", "\"'x'\""},
      {".x", "\".x\""},
      {"~", "\"~\""},
      {"a\nb", "\"a\\nb\""},
      {"\xFF", "\"\\xFF\""},
      // Long keys, with the byte that decides at the start, the end or across a word of eight.
      {"abcdefgh: ijkl", "\"abcdefgh: ijkl\""},
      {"abcdefg: hijklmno", "\"abcdefg: hijklmno\""},
      {"abcdefghijklmno:p", "abcdefghijklmno:p"},
      {"abcdefghijklmn #o", "\"abcdefghijklmn #o\""},
      {"abcdefgh#ijklmnopq", "abcdefgh#ijklmnopq"},
      {"abcdefghijklmnop\tq", "\"abcdefghijklmnop\\tq\""},
      {"abcdefghijk\x7Fmnopq", "\"abcdefghijk\\x7Fmnopq\""},
      {"abcdefghij\xC3\xA9klmnop", "abcdefghij\xC3\xA9klmnop"},
      {"abcdefghijklm\xC2\x85", "\"abcdefghijklm\\x85\""},
      {"abcdefghijklmnopqrstuvw x", "abcdefghijklmnopqrstuvw x"},
  };
  for (const auto& c : cases) {
    const Value doc = Value::MapOf(std::string(c.key), Value::Int(1));
    EXPECT_EQ(WriteYaml(doc), std::string(c.written) + ": 1\n") << c.key;
    // A plain key reaches the reader as exactly its text.
    if (c.written.front() != '"') {
      EXPECT_EQ(ReadBack(WriteYaml(doc)), doc) << c.key;
    }
  }
}

// A plain key makes a level per "."-separated part; a quoted one (a data key holding a "."
// among them) makes one, and so does a key without a ".".
TEST(YamlWriterTest, KeyLevelsCountTheLevelsOfTheKeyAsWritten) {
  const struct {
    std::string_view key;
    bool data;
    int64_t levels;
  } cases[] = {
      {"status", false, 1},
      {"a b", true, 1},
      {"-x", false, 1},
      {"_ctx.response.status", false, 3},
      {"_ctx.response.body_json.count", false, 4},
      {"a.b.c.d.e.f.g.h.i.j.k.l", false, 12},
      {"x........", false, 9},
      {".x.y", false, 1},
      {"a: b.c", false, 1},
      {"a.b", true, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyLevels(c.key, c.data), c.levels) << c.key;
}

}  // namespace
}  // namespace qx::compiler
