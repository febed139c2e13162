#include "compiler/src/lib/process.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "compiler/src/compiler/compile.h"
#include "compiler/src/compiler/report.h"
#include "compiler/src/compiler/yaml_writer.h"
#include "compiler/src/lib/yaml_read_back.h"
#include "framework/lib/conftree/errors.h"
#include "framework/lib/conftree/options.h"
#include "framework/lib/conftree/yaml/yaml.h"
#include "platform/runtime/time.h"

namespace qx::compiler {
namespace {

// The output mapping in flow form, or "error <message>@s-e" for a failure. The module's YAML
// for it, read back by the system's YAML reader, must be the same tree, and (written item by
// item as it is) the same text as the whole mapping written at once.
std::string Compile(std::string_view file) {
  Value out;
  CompileFailure failure;
  if (!CompileRequestFile(file, &out, &failure)) {
    std::string s = "error";
    for (const Diagnostic& d : failure.diagnostics) {
      s += " " + d.message + "@" + std::to_string(d.span.start) + "-" + std::to_string(d.span.end);
    }
    return s;
  }
  const ProcessResult yaml = Process(file);
  EXPECT_FALSE(yaml.is_error) << file;
  EXPECT_EQ(yaml.text, WriteYaml(out)) << file;
  EXPECT_EQ(ReadBack(yaml.text), AsReadBack(out)) << file << "\n" << yaml.text;
  return FlowText(out);
}

// The `assert` of the only item of "GET /\n#<assertion>\n", or the error.
std::string Assert(std::string_view assertion) {
  const std::string s = Compile("GET /\n#" + std::string(assertion) + "\n");
  const std::string prefix = "{requests: [{assert: ";
  const std::string suffix = ", request: {method: 'GET', url: '/', body: ''}}]}";
  if (s.rfind(prefix, 0) != 0 || s.size() < prefix.size() + suffix.size() ||
      s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return s;
  }
  return s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
}

TEST(ProcessTest, WorkedExamples) {
  EXPECT_EQ(
      Process("POST /items\n{\"a\": 1}\n\n# 201 {id: >= 1, name: 'a', tags: ['x', /^y/]}\n").text,
      R"(requests:
  - assert:
      and:
        - equals:
            _ctx.response.status: 201
        - and:
            - range:
                _ctx.response.body_json.id:
                  gte: 1
            - equals:
                _ctx.response.body_json.name: "a"
            - and:
                - equals:
                    _ctx.response.body_json.tags.0: "x"
                - regexp:
                    _ctx.response.body_json.tags.1: "^y"
    request:
      method: "POST"
      url: "/items"
      body: "{\"a\": 1}\n"
)");
  EXPECT_EQ(Compile("# runner: {total_rounds: 1}\nGET /health\n"
                    "# assert: (200, [1, 2]), sleep: {sleep_in_milli_seconds: 100}\n"),
            "{runner: {total_rounds: 1}, requests: [{assert: {and: [{equals: "
            "{_ctx.response.status: 200}}, {and: [{equals: {_ctx.response.body_json.0: 1}}, "
            "{equals: {_ctx.response.body_json.1: 2}}]}]}, sleep: {sleep_in_milli_seconds: "
            "100}, request: {method: 'GET', url: '/health', body: ''}}]}");
  EXPECT_EQ(Assert(" assert: {_ctx.response.status: not 500, _ctx.response.body_json.msg: "
                   "contains('ok') or /fine/}"),
            "{and: [{not: {equals: {_ctx.response.status: 500}}}, {or: [{contains: "
            "{_ctx.response.body_json.msg: 'ok'}}, {regexp: {_ctx.response.body_json.msg: "
            "'fine'}}]}]}");
}

TEST(ProcessTest, Patterns) {
  const struct {
    std::string_view assertion;
    std::string_view want;
  } cases[] = {
      {" 200", "{equals: {_ctx.response.status: 200}}"},
      {" // nothing yet", "{}"},
      {" {}", "{and: []}"},
      {" 200 {a: == 5}",
       "{and: [{equals: {_ctx.response.status: 200}}, {and: [{equals: "
       "{_ctx.response.body_json.a: 5}}]}]}"},
      {" 200 {a: 5}",
       "{and: [{equals: {_ctx.response.status: 200}}, {and: [{equals: "
       "{_ctx.response.body_json.a: 5}}]}]}"},
      {" {a: -3, b: - - 1, c: -(2.5), d: -0}",
       "{and: [{equals: {_ctx.response.body_json.a: -3}}, {equals: {_ctx.response.body_json.b: "
       "1}}, {equals: {_ctx.response.body_json.c: -2.5}}, {equals: {_ctx.response.body_json.d: "
       "0}}]}"},
      {" {a: >= 1 and < 10}",
       "{and: [{and: [{range: {_ctx.response.body_json.a: {gte: 1}}}, "
       "{range: {_ctx.response.body_json.a: {lt: 10}}}]}]}"},
      {" {a: > 1.5, b: <= 'z'}",
       "{and: [{range: {_ctx.response.body_json.a: {gt: 1.5}}}, "
       "{range: {_ctx.response.body_json.b: {lte: 'z'}}}]}"},
      {" {a: {b: [true, null]}}",
       "{and: [{and: [{and: [{equals: {_ctx.response.body_json.a.b.0: true}}, {equals: "
       "{_ctx.response.body_json.a.b.1: null}}]}]}]}"},
      {" {a.b: 1}", "{and: [{equals: {_ctx.response.body_json.a.b: 1}}]}"},
      {" {a: length(3)}", "{and: [{length: {_ctx.response.body_json.a: 3}}]}"},
      {" {a: f([1, {x: /r/}],)}", "{and: [{f: {_ctx.response.body_json.a: [1, {x: 'r'}]}}]}"},
      {" {a: 1 or 2 or 3}",
       "{and: [{or: [{or: [{equals: {_ctx.response.body_json.a: 1}}, "
       "{equals: {_ctx.response.body_json.a: 2}}]}, {equals: "
       "{_ctx.response.body_json.a: 3}}]}]}"},
      {" {a: (1)}", "{and: [{equals: {_ctx.response.body_json.a: 1}}]}"},
      {" assert: ({a: 1})", "{and: [{equals: {a: 1}}]}"},
      {" assert: ({a: 1},)", "{and: [{equals: {_ctx.response.body_json.a: 1}}]}"},
      {" assert: [(200, {})]",
       "error only object-expression and tuple-expression are "
       "supported as assertion@9-20"},
      // Compile errors and their spans (in the assertion text).
      {" {a: -'x'}", "error can only apply negation to numbers@5-9"},
      {" {a: length()}", "error too few arguments@0-15"},
      {" {a: f(1, 2)}", "error too many arguments@7-11"},
      {" {a: f(1, 2,)}", "error too many arguments@7-12"},
      {" {a: (1, 2)}", "error cannot use tuple-expression as assertion@5-11"},
      {" {a: >= (1, 2)}", "error cannot use tuple-expression as value@8-14"},
      {" {a: == (1 or 2)}", "error cannot use binary-expression as value@9-15"},
      {" {a: == f(1)}", "error function-call-expression is not yet supported as value@8-12"},
      {" sleep: {sleep_in_milli_seconds: >= 1}", "error cannot use assertion as value@33-37"},
      {" assert: (200,)", "error `body` should be either object or an array@10-13"},
      {" assert: ('200', {})", "error `status` should be an integer@10-15"},
      {" assert: (-200, {})", "error `status` should be an integer@10-14"},
      {" assert: ()", "error too few arguments@9-11"},
      {" assert: (1, {}, 2)", "error too many arguments@9-19"},
      {" assert: 200",
       "error only object-expression and tuple-expression are supported as "
       "assertion@9-12"},
      {" assert: (200)",
       "error only object-expression and tuple-expression are supported as "
       "assertion@9-14"},
      {" 200 {a:", "error expected expression@9-9"},
  };
  for (const auto& c : cases) EXPECT_EQ(Assert(c.assertion), c.want) << c.assertion;
}

TEST(ProcessTest, ItemsAndHeader) {
  const struct {
    std::string_view file;
    std::string_view want;
  } cases[] = {
      {"", "{requests: []}"},
      {"\n\n", "{requests: []}"},
      {"# a: 1\n", "{a: 1, requests: []}"},
      {"# requests: 1, b: 2, a.c: 'x', b: 3\nGET /\n",
       "{requests: [{request: {method: 'GET', url: '/', body: ''}}], b: 3, a.c: 'x'}"},
      {"# assert: {x: 1}\n", "{assert: {and: [{equals: {x: 1}}]}, requests: []}"},
      {"GET /\n# request: {headers: [{Accept: 'text/plain'}], method: 'X'}\n",
       "{requests: [{request: {headers: [{Accept: 'text/plain'}], method: 'GET', url: '/', "
       "body: ''}}]}"},
      {"GET /\n# request: 1, sleep: 2\n",
       "{requests: [{request: {method: 'GET', url: '/', body: ''}, sleep: 2}]}"},
      {"GET /\n# register: {id: 'x'}\n",
       "{requests: [{register: {id: 'x'}, request: {method: 'GET', url: '/', body: ''}}]}"},
      {"GET /a\nline 1\nline 2\n\nPOST /b\n# 201\n",
       "{requests: [{request: {method: 'GET', url: '/a', body: 'line 1\nline 2\n'}}, {assert: "
       "{equals: {_ctx.response.status: 201}}, request: {method: 'POST', url: '/b', body: "
       "''}}]}"},
      // The first failure wins: request 1's error before request 2's missing URL line...
      {"GET /\n# 200 300\nPOST\n", "error missing URL@20-21"},
      {"GET /\n# 200 300\nPOST /b\nGET\n", "error expected EOF@5-8"},
      {"# x y\nGET\n", "error missing URL@9-10"},
      {"# x y\nGET /\n", "error expected `:`@3-4"},
  };
  for (const auto& c : cases) EXPECT_EQ(Compile(c.file), c.want) << c.file;
}

TEST(ProcessTest, NulAndMalformedUtf8AreCharacters) {
  // A NUL no longer ends the assertion text: what follows it is still checked.
  EXPECT_EQ(Compile(std::string("GET /\n# 200 \0 {}\n", 17)), "error expected EOF@5-6");
  EXPECT_EQ(Assert(" {a: '\xFF\xC3\xA9'}"),
            "{and: [{equals: {_ctx.response.body_json.a: '\xFF\xC3\xA9'}}]}");
  EXPECT_EQ(Assert(" {a: 1} \xFF"), "error expected EOF@8-9");
  const ProcessResult r = Process("GET /\xFE\n");
  ASSERT_FALSE(r.is_error);
  EXPECT_NE(r.text.find("url: \"/\\xFE\"\n"), std::string::npos) << r.text;
}

TEST(ProcessTest, ErrorsComeBackAsReports) {
  const ProcessResult r = Process("GET /\n# 200 {a:\n");
  ASSERT_TRUE(r.is_error);
  EXPECT_EQ(r.text,
            "compile errors\n"
            "   ╭─ line 1, column 9\n"
            " 1 │  200 {a:\n"
            "   │         ┬\n"
            "   │         ╰─ expected expression\n");
  const ProcessResult deep = Process("GET /\n# 200 [" + std::string(100000, '[') + "\n");
  ASSERT_TRUE(deep.is_error);
  EXPECT_NE(deep.text.find("expression nested deeper than 128 levels"), std::string::npos);
}

// One long line holding thousands of diagnostics: the report shows the first ones and counts
// the rest, and the cost stays linear in the line.
TEST(ProcessTest, ManyDiagnosticsOnOneLineAreCapped) {
  std::string escapes;
  for (int i = 0; i < 6400; ++i) escapes += "\\q";
  const std::string source = "GET /\n# {a: '" + escapes + "'}\n";
  ASSERT_GT(source.size(), 12800u);
  const runtime::Time start = runtime::Now();
  const ProcessResult r = Process(source);
  const runtime::Duration took = runtime::Now() - start;
  ASSERT_TRUE(r.is_error);
  EXPECT_LT(took, std::chrono::milliseconds(250));
  size_t labels = 0;
  for (size_t at = r.text.find("╰─ invalid escape character"); at != std::string::npos;
       at = r.text.find("╰─ invalid escape character", at + 1)) {
    ++labels;
  }
  EXPECT_EQ(labels, kMaxShownDiagnostics);
  const std::string more = "… 6350 more errors not shown (a report shows the first 50)\n";
  ASSERT_GE(r.text.size(), more.size());
  EXPECT_EQ(r.text.substr(r.text.size() - more.size()), more);
  EXPECT_LT(r.text.size(), 64u * 1024);
}

// The host reads the compiled YAML into a tree that nests at most 64 levels. For every way a
// request file nests, the deepest output the compiler gives builds there, one more step of
// the same nesting would not fit (the spare levels, found by moving the document further
// down until the host refuses it, are fewer than a step takes), and that step is refused by
// the compiler with a label in the user's text, never by the host at a line of YAML the user
// did not write.
TEST(ProcessTest, OutputNestsAsDeepAsTheHostReadsAndNoDeeper) {
  static_assert(kMaxOutputLevel == conftree::kMaxDepth);
  // How many levels further down the host still builds the document `yaml` (-1: not at all).
  const auto spare_levels = [](const std::string& yaml) {
    std::string moved = yaml;
    for (int spare = -1; spare < 64; ++spare) {
      if (!conftree::yaml::NewConfig(moved,
                                     {conftree::MetaData("quorlix-dsl"), conftree::PathSep(".")})
               .has_value()) {
        return spare;
      }
      std::string down = "w:\n";
      for (size_t at = 0; at < moved.size();) {
        const size_t end = moved.find('\n', at) + 1;
        down += "  " + moved.substr(at, end - at);
        at = end;
      }
      moved = std::move(down);
    }
    return 64;
  };
  const auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const struct {
    const char* name;
    std::function<std::string(int)> file;
  } shapes[] = {
      {"alternatives",
       [](int n) {
         std::string alts = "1";
         for (int i = 2; i <= n; ++i) alts += " or " + std::to_string(i);
         return "GET /\n# 200 {status: " + alts + "}\n";
       }},
      {"objects",
       [&](int n) { return "GET /\n# 200 " + repeat("{a: ", n) + "1" + repeat("}", n) + "\n"; }},
      {"arrays",
       [&](int n) { return "GET /\n# 200 " + repeat("[", n) + "1" + repeat("]", n) + "\n"; }},
      {"nots", [&](int n) { return "GET /\n# {a: " + repeat("not ", n) + "1}\n"; }},
      {"ranges under nots", [&](int n) { return "GET /\n# {a: " + repeat("not ", n) + ">= 1}\n"; }},
      {"a dotted key", [&](int n) { return "GET /\n# {a" + repeat(".a", n) + ": 1}\n"; }},
      {"an assert entry",
       [&](int n) {
         return "GET /\n# assert: " + repeat("{a: ", n) + "1" + repeat("}", n) + "\n";
       }},
      {"a call argument",
       [&](int n) { return "GET /\n# {a: f(" + repeat("[", n) + "1" + repeat("]", n) + ")}\n"; }},
      {"a header value",
       [&](int n) { return "# runner: " + repeat("{a: ", n) + "1" + repeat("}", n) + "\n"; }},
      {"a request value",
       [&](int n) { return "GET /\n# sleep: " + repeat("[", n) + "1" + repeat("]", n) + "\n"; }},
  };
  for (const auto& shape : shapes) {
    int deepest = 0;
    while (deepest < 100 && !Process(shape.file(deepest + 1)).is_error) ++deepest;
    ASSERT_GT(deepest, 1) << shape.name;
    ASSERT_LT(deepest, 100) << shape.name;
    const int spare = spare_levels(Process(shape.file(deepest)).text);
    const int step = spare_levels(Process(shape.file(deepest - 1)).text) - spare;
    EXPECT_GE(spare, 0) << shape.name << ": " << deepest;
    EXPECT_LT(spare, step) << shape.name << ": " << deepest;
    const std::string refused = Compile(shape.file(deepest + 1));
    EXPECT_EQ(refused.rfind("error " + std::string(kTooDeepMessage), 0), 0u)
        << shape.name << ": " << refused;
  }
}

// What the host builds from the compiled YAML. Each element of an array assertion is its own
// condition, whose list the tree pads up to the element; each element of a list pads within
// a budget of its own, and padding is kept as gaps, so an array of n elements builds however
// large n is and keeps n entries, not n²/2 nulls. Many requests, each asserting a short
// array, build however many they are. A key that reads as a position below 0 is refused by
// the tree, naming it.
// Past a megabyte the text is given room projected from the part of the file read so far. A
// file whose items then grow far past the projection (bodies first, then one-line requests),
// or fall far short of it (the other way round), still comes out as the whole mapping.
TEST(ProcessTest, LargeFilesWhoseItemsChangeSizeComeOutWhole) {
  std::string bodies;
  for (int i = 0; i < 30; ++i) {
    bodies += "POST /b" + std::to_string(i) + "\n" + std::string(40000, 'b') + "\n\n# 201\n\n";
  }
  std::string lines;
  for (int i = 0; i < 30000; ++i) lines += "G /" + std::to_string(i) + "\n\n";
  for (const std::string& file : {bodies + lines, lines + bodies}) {
    Value out;
    CompileFailure failure;
    ASSERT_TRUE(CompileRequestFile(file, &out, &failure));
    const ProcessResult r = Process(file);
    ASSERT_FALSE(r.is_error);
    ASSERT_GT(r.text.size(), size_t{2} << 20);
    EXPECT_TRUE(r.text == WriteYaml(out)) << file.substr(0, 20);
  }
}

TEST(ProcessTest, CompiledAssertionsBuildATree) {
  const auto build = [](const std::string& file) {
    const ProcessResult r = Process(file);
    EXPECT_FALSE(r.is_error) << r.text;
    return conftree::yaml::NewConfig(r.text,
                                     {conftree::MetaData("quorlix-dsl"), conftree::PathSep(".")});
  };
  const auto array = [](int n) {
    std::string items;
    for (int i = 0; i < n; ++i) items += (i ? ", " : "") + std::to_string(i);
    return "GET /\n# 200 [" + items + "]\n";
  };
  for (int n : {91, 92, 300, 1000, 10000}) {
    Result<conftree::ConfigPtr> tree = build(array(n));
    ASSERT_TRUE(tree.has_value()) << n << ": " << tree.error().Message();
    const std::string last =
        "requests.0.assert.and.1.and." + std::to_string(n - 1) + ".equals._ctx.response.body_json";
    Result<conftree::ConfigPtr> list = (*tree)->Child(last, -1, {conftree::PathSep(".")});
    ASSERT_TRUE(list.has_value()) << list.error().Message();
    EXPECT_EQ((*list)->ListLen(), static_cast<size_t>(n));
    EXPECT_EQ((*list)->ListEntries().stored(), 1u);
  }
  std::string many;
  for (int i = 0; i < 1366; ++i) many += "GET /r" + std::to_string(i) + "\n# 200 [1, 2, 3]\n\n";
  Result<conftree::ConfigPtr> tree = build(many);
  EXPECT_TRUE(tree.has_value()) << tree.error().Message();

  Result<conftree::ConfigPtr> negative = build("GET /\n# {'-2': 3}\n");
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().Message(),
            "out of range index accessing '_ctx.response.body_json.-2' (source:'quorlix-dsl')");
}

}  // namespace
}  // namespace qx::compiler
