#include "compiler/src/compiler/report.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::compiler {
namespace {

std::string Render(std::string_view source, std::vector<Diagnostic> diags) {
  return RenderReport("compile errors", source, diags, ReportStyle());
}

TEST(ReportTest, LabelAtItsRange) {
  EXPECT_EQ(Render(" {a: 1,\n  b: 'x\\q'}\n", {{"invalid escape character", {16, 18}}}),
            "compile errors\n"
            "   ╭─ line 2, column 9\n"
            " 2 │   b: 'x\\q'}\n"
            "   │         ┬─\n"
            "   │         ╰─ invalid escape character\n");
}

TEST(ReportTest, SpanPastTheEndLabelsTheLastCharacter) {
  EXPECT_EQ(Render(" 200 {a:\n", {{"expected expression", {9, 9}}}),
            "compile errors\n"
            "   ╭─ line 1, column 9\n"
            " 1 │  200 {a:\n"
            "   │         ┬\n"
            "   │         ╰─ expected expression\n");
  // The last character is several bytes long.
  EXPECT_EQ(Render("a\xC3\xA9", {{"m", {3, 3}}}),
            "compile errors\n"
            "   ╭─ line 1, column 2\n"
            " 1 │ a\xC3\xA9\n"
            "   │  ┬\n"
            "   │  ╰─ m\n");
}

TEST(ReportTest, SeveralLabelsAndLineNumbers) {
  std::string source;
  for (int i = 0; i < 11; ++i) source += "x\n";
  source += " 'a\\q\\z\n";
  EXPECT_EQ(
      Render(source, {{"invalid escape character", {25, 27}}, {"unterminated string", {23, 30}}}),
      "compile errors\n"
      "    ╭─ line 12, column 4\n"
      " 12 │  'a\\q\\z\n"
      "    │    ┬─\n"
      "    │    ╰─ invalid escape character\n"
      "    ╭─ line 12, column 2\n"
      " 12 │  'a\\q\\z\n"
      "    │  ┬──────\n"
      "    │  ╰─ unterminated string\n");
}

TEST(ReportTest, MultiLineRangesAreBracketedAndElided) {
  EXPECT_EQ(Render(" a: f(\n 1\n)\n", {{"m", {0, 11}}}),
            "compile errors\n"
            "   ╭─ line 1, column 1\n"
            " 1 │ ╭  a: f(\n"
            " 2 │ │  1\n"
            " 3 │ │ )\n"
            "   │ ╰─┘ m\n");
  std::string source;
  for (int i = 1; i <= 9; ++i) source += "line" + std::to_string(i) + "\n";
  EXPECT_EQ(Render(source, {{"too few arguments", {0, static_cast<uint32_t>(source.size())}}}),
            "compile errors\n"
            "   ╭─ line 1, column 1\n"
            " 1 │ ╭ line1\n"
            " 2 │ │ line2\n"
            "   ┆ ┆\n"
            " 8 │ │ line8\n"
            " 9 │ │ line9\n"
            "   │ ╰──────┘ too few arguments\n");
}

TEST(ReportTest, ControlsAndMalformedBytesAreDrawnVisibly) {
  EXPECT_EQ(Render(std::string("\t\0\xFF\xE2\x80\xAE=\r\n", 9), {{"m", {6, 7}}}),
            "compile errors\n"
            "   ╭─ line 1, column 5\n"
            " 1 │     ␀\xEF\xBF\xBD\xEF\xBF\xBD=␍\n"
            "   │        ┬\n"
            "   │        ╰─ m\n");
}

TEST(ReportTest, StaysWithinTheWidth) {
  const std::string source = std::string(200, 'a') + " x " + std::string(200, 'b') + "\n";
  const std::string report = Render(
      source,
      {{"only object-expression and tuple-expression are supported as assertion", {201, 202}}});
  size_t start = 0;
  while (start < report.size()) {
    const size_t end = report.find('\n', start);
    const std::string line = report.substr(start, end - start);
    size_t columns = 0;
    for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(columns, 80u) << line;
    start = end + 1;
  }
  EXPECT_NE(report.find(" 1 │ …aaaaaa x bbb"), std::string::npos) << report;
  EXPECT_NE(report.find("│         ┬\n"), std::string::npos) << report;
  EXPECT_NE(report.find("│            assertion\n"), std::string::npos) << report;
}

TEST(ReportTest, ShowsTheFirstDiagnosticsAndCountsTheRest) {
  const std::string more = "… 1 more errors not shown (a report shows the first 50)\n";
  for (const std::string source : {"", "ab\n"}) {
    std::vector<Diagnostic> diags;
    for (size_t i = 0; i < kMaxShownDiagnostics; ++i) {
      diags.push_back({"m" + std::to_string(i), {1, 2}});
    }
    const std::string full = Render(source, diags);
    EXPECT_EQ(full.find("more errors"), std::string::npos) << full;
    EXPECT_NE(full.find("m49"), std::string::npos);
    diags.push_back({"m50", {1, 2}});
    const std::string capped = Render(source, diags);
    EXPECT_EQ(capped, full + more) << source;
  }
}

}  // namespace
}  // namespace qx::compiler
