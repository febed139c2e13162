#include "framework/lib/tagtemplate/template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/lib/bufferpool/byte_buffer.h"
#include "tests/testing/matchers.h"

namespace qx::tagtemplate {
namespace {

using ::qx::testing::IsOk;

struct ParseCase {
  std::string text;
  std::vector<std::string> chunks;
  std::vector<std::string> tags;
};

std::vector<std::string> Chunks(const Template& t) {
  std::vector<std::string> out;
  for (size_t i = 0; i < t.NumChunks(); ++i) out.emplace_back(t.Chunk(i));
  return out;
}
std::vector<std::string> Tags(const Template& t) {
  std::vector<std::string> out;
  for (size_t i = 0; i < t.NumTags(); ++i) out.emplace_back(t.Tag(i));
  return out;
}

// Renders every tag as "<name>".
std::string Angle(const Template& t) {
  return t.ExecuteFuncString([](io::Writer& w, std::string_view tag) -> Result<size_t> {
    return w.Write(std::string_view("<" + std::string(tag) + ">"));
  });
}

TEST(TemplateTest, ParseTable) {
  const ParseCase cases[] = {
      {"a$[[x]]b", {"a", "b"}, {"x"}},
      {"$[[x]]", {"", ""}, {"x"}},
      {"$[[]]", {"", ""}, {""}},
      {"a]]b", {}, {}},
      {"", {}, {}},
      {"plain", {}, {}},
      {"a$[[b$[[c]]d", {"a$[[b", "d"}, {"c"}},
      {"a$[[b$[[c]]]]d", {"a$[[b", "]]d"}, {"c"}},
      // An end tag before the next start tag is literal text, not the end of the parse.
      {"x]]y$[[z]]", {"x]]y", ""}, {"z"}},
      {"p$[[a]]q]]r$[[b]]", {"p", "q]]r", ""}, {"a", "b"}},
      {R"({"m": [[1,2]], "id": "$[[id]]"})", {R"({"m": [[1,2]], "id": ")", R"("})"}, {"id"}},
      {"$[[a]]$[[b]]$[[c]]", {"", "", "", ""}, {"a", "b", "c"}},
      {"http://$[[host]]:$[[port]]/p?q=$[[id]]",
       {"http://", ":", "/p?q=", ""},
       {"host", "port", "id"}},
  };
  for (const ParseCase& c : cases) {
    Result<Template> t = NewTemplate(c.text, "$[[", "]]");
    ASSERT_THAT(t, IsOk()) << c.text;
    EXPECT_EQ(Chunks(*t), c.chunks) << c.text;
    EXPECT_EQ(Tags(*t), c.tags) << c.text;
    if (c.tags.empty()) {
      EXPECT_EQ(Angle(*t), c.text);
    }
  }
}

TEST(TemplateTest, RenderFollowsTheParse) {
  Result<Template> t = NewTemplate(R"({"m": [[1,2]], "id": "$[[id]]"})", "$[[", "]]");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(Angle(*t), R"({"m": [[1,2]], "id": "<id>"})");

  // The inner tag is rendered; the outer start tag stays for a second rendering.
  t = NewTemplate("a$[[b$[[c]]]]d", "$[[", "]]");
  ASSERT_TRUE(t.has_value());
  ValueMap m{{"c", std::string("x")}};
  std::string once = t->ExecuteString(m);
  EXPECT_EQ(once, "a$[[bx]]d");
  Result<Template> again = NewTemplate(once, "$[[", "]]");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(Tags(*again), std::vector<std::string>{"bx"});

  t = NewTemplate("x]]y$[[z]]", "$[[", "]]");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(Angle(*t), "x]]y<z>");
}

TEST(TemplateTest, MissingEndTagFailsWithTheRemainingText) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"abc$[[def",
       R"(Cannot find end tag="]]" in the template="abc$[[def" starting from "abc$[[def")"},
      {"x$[[a]]y$[[b",
       R"(Cannot find end tag="]]" in the template="x$[[a]]y$[[b" starting from "y$[[b")"},
      {"a\n$[[\"b",
       R"(Cannot find end tag="]]" in the template="a\n$[[\"b" starting from "a\n$[[\"b")"},
  };
  for (const Case& c : cases) {
    Result<Template> t = NewTemplate(c.text, "$[[", "]]");
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

TEST(TemplateTest, EmptyTagsRaise) {
  Template t;
  try {
    (void)t.Reset("a", "", "");
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "startTag cannot be empty");
  }
  try {
    (void)t.Reset("a", "{", "");
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "endTag cannot be empty");
  }
}

TEST(TemplateTest, ResetReusesTheTemplate) {
  Template t;
  ASSERT_THAT(t.Reset("a$[[x]]b$[[y]]c", "$[[", "]]"), IsOk());
  EXPECT_EQ(Tags(t), (std::vector<std::string>{"x", "y"}));
  ASSERT_THAT(t.Reset("{{q}}", "{{", "}}"), IsOk());
  EXPECT_EQ(Tags(t), std::vector<std::string>{"q"});
  EXPECT_EQ(Chunks(t), (std::vector<std::string>{"", ""}));
  // Copies keep their own text.
  Template copy = t;
  ASSERT_THAT(t.Reset("none", "{{", "}}"), IsOk());
  EXPECT_EQ(Tags(copy), std::vector<std::string>{"q"});
  EXPECT_EQ(Angle(copy), "<q>");
}

TEST(TemplateTest, VariantsParse) {
  Template t;
  ASSERT_THAT(t.ResetNoBreak("p$[[a]]q]]r$[[b]]", "$[[", "]]"), IsOk());
  EXPECT_EQ(Chunks(t), (std::vector<std::string>{"p", "q]]r", ""}));
  EXPECT_EQ(Tags(t), (std::vector<std::string>{"a", "b"}));
  ASSERT_THAT(t.Reset1("a$[[b$[[c]]d]]e", "$[[", "]]"), IsOk());
  EXPECT_EQ(Chunks(t), (std::vector<std::string>{"a$[[b", "d]]e"}));
  EXPECT_EQ(Tags(t), std::vector<std::string>{"c"});
  Error err = t.Reset1("x$[[a]]y$[[b", "$[[", "]]");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            R"(Cannot find end tag="]]" in the template="x$[[a]]y$[[b" starting from "y$[[b")");
}

TEST(TemplateTest, MapForms) {
  Result<Template> t = NewTemplate("$[[a]]-$[[b]]-$[[n]]-$[[f]]", "$[[", "]]");
  ASSERT_TRUE(t.has_value());
  ValueMap m{{"a", std::string("1")},
             {"n", std::monostate()},
             {"f", TagFunc([](io::Writer& w, std::string_view tag) -> Result<size_t> {
                return w.Write(std::string_view("F(" + std::string(tag) + ")"));
              })}};
  EXPECT_EQ(t->ExecuteString(m), "1---F(f)");
  EXPECT_EQ(t->ExecuteStringStd(m), "1-$[[b]]--F(f)");

  Result<Template> t2 = NewTemplate("$[[a]]-$[[b]]", "$[[", "]]");
  ASSERT_TRUE(t2.has_value());
  ValueMap one{{"a", std::string("1")}};
  EXPECT_EQ(t2->ExecuteString(one), "1-");
  EXPECT_EQ(t2->ExecuteStringStd(one), "1-$[[b]]");
  bufferpool::ByteBuffer buf;
  ExecResult r = t2->ExecuteStd(buf, one);
  EXPECT_THAT(r.err, IsOk());
  EXPECT_EQ(r.written, 8);
  EXPECT_EQ(buf.Bytes(), "1-$[[b]]");
}

// A writer that fails after a given number of writes.
class FailingWriter : public io::Writer {
 public:
  explicit FailingWriter(int ok_writes) : left_(ok_writes) {}
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> data) override {
    if (left_-- <= 0) return err;
    out_.append(data.data(), data.size());
    return data.size();
  }
  const std::string& out() const { return out_; }
  Error err = NewError("disk full");

 private:
  int left_;
  std::string out_;
};

TEST(TemplateTest, RenderStopsAtTheFirstError) {
  Result<Template> t = NewTemplate("ab$[[x]]cd$[[y]]ef", "$[[", "]]");
  ASSERT_TRUE(t.has_value());
  auto tag = [](io::Writer& w, std::string_view name) -> Result<size_t> {
    if (name == "y") return NewError("no y");
    return w.Write(std::string_view("XYZ"));
  };
  FailingWriter w(100);
  ExecResult r = t->ExecuteFunc(w, tag);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "no y");
  EXPECT_EQ(r.written, 7);  // "ab", "XYZ", "cd"
  EXPECT_EQ(w.out(), "abXYZcd");

  FailingWriter w2(1);
  r = t->ExecuteFunc(w2, tag);
  EXPECT_EQ(r.err, w2.err);
  EXPECT_EQ(r.written, 2);

  EXPECT_EQ(t->ExecuteFuncStringWithErrExtend(w2, tag), w2.err);
  Result<std::string> s = t->ExecuteFuncStringWithErr(tag);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "no y");
  try {
    (void)t->ExecuteFuncString(tag);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "unexpected error: no y");
  }
  FailingWriter w3(100);
  EXPECT_THROW(t->ExecuteFuncStringExtend(w3, tag), Panic);

  // Without tags the whole text is one write.
  Result<Template> plain = NewTemplate("just text", "$[[", "]]");
  ASSERT_TRUE(plain.has_value());
  FailingWriter w4(0);
  r = plain->ExecuteFunc(w4, tag);
  EXPECT_EQ(r.err, w4.err);
  EXPECT_EQ(r.written, 0);
}

}  // namespace
}  // namespace qx::tagtemplate
