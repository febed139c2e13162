#include "framework/lib/conftree/yaml/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "framework/lib/conftree/yaml/event_text.h"

namespace qx::conftree::yaml {
namespace {

std::string Utf16(std::u16string_view text, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : text) {
    const char lo = static_cast<char>(u & 0xFF);
    const char hi = static_cast<char>(u >> 8);
    out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// A byte string that may hold NULs.
template <size_t N>
std::string B(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

std::string Events(std::string_view input) {
  bool ok = false;
  return EventStream(input, &ok);
}

TEST(ReaderTest, Utf16DecodesLikeUtf8) {
  const std::string utf8 = "key: \xC3\xA9t\xC3\xA9\nlist: [\xF0\x9F\x98\x80, b]\n";
  const std::u16string text = u"key: \u00e9t\u00e9\nlist: [\U0001F600, b]\n";
  const std::string expected = Events(utf8);
  ASSERT_EQ(expected.find("ERROR"), std::string::npos) << expected;
  EXPECT_EQ(Events(Utf16(text, true)), expected);
  EXPECT_EQ(Events(Utf16(text, false)), expected);
}

TEST(ReaderTest, ByteOrderMarks) {
  Problem problem;
  Reader utf8(
      "\xEF\xBB\xBF"
      "a",
      problem);
  ASSERT_TRUE(utf8.Ensure(1));
  EXPECT_EQ(utf8.encoding(), Encoding::kUtf8);
  EXPECT_EQ(utf8.At(0), 'a');
  EXPECT_EQ(utf8.mark().index, 0);
  Reader one("a", problem);
  ASSERT_TRUE(one.Ensure(2));
  EXPECT_EQ(one.encoding(), Encoding::kUtf8);
  EXPECT_EQ(one.At(1), '\0');
  EXPECT_EQ(one.At(5), '\0');  // past the end marker everything reads NUL
  // A BOM at the start of a later line is skipped (it still counts as a column).
  EXPECT_EQ(Events("[a,\n\xEF\xBB\xBF"
                   "b]\n"),
            Events("[a,\nb]\n"));
}

TEST(ReaderTest, RefusedBytes) {
  struct Case {
    std::string input;
    const char* message;
    int64_t offset;
    int64_t value;
  };
  const Case cases[] = {
      {"a\xFF", "invalid leading UTF-8 octet", 1, 0xFF},
      {"a\xC3", "incomplete UTF-8 octet sequence", 1, -1},
      {"a\xC3(", "invalid trailing UTF-8 octet", 2, '('},
      {"\xC0\x80", "invalid length of a UTF-8 sequence", 0, -1},
      {"\xED\xA0\x80", "invalid Unicode character", 0, 0xD800},
      {B("a: \0"), "control characters are not allowed", 3, 0},
      {"a: \x1B", "control characters are not allowed", 3, 0x1B},
      {"\xC2\x81", "control characters are not allowed", 0, 0x81},
      {"\xEF\xBF\xBE", "control characters are not allowed", 0, 0xFFFE},
      {"\xFF\xFE"
       "a",
       "incomplete UTF-16 character", 2, -1},
      {B("\xFF\xFE\x00\xDC"), "unexpected low surrogate area", 2, 0xDC00},
      {B("\xFF\xFE\x00\xD8"), "incomplete UTF-16 surrogate pair", 2, -1},
      {B("\xFF\xFE\x00\xD8\x41\x00"), "expected low surrogate area", 4, 0x41},
      {B("\xFE\xFF\x00\x07"), "control characters are not allowed", 2, 7},
  };
  for (const Case& c : cases) {
    Problem problem;
    Reader reader(c.input, problem);
    while (reader.Ensure(1) && reader.At(0) != '\0') reader.Skip();
    EXPECT_EQ(problem.kind, ErrorKind::kReader) << c.message;
    EXPECT_EQ(problem.problem, c.message);
    EXPECT_EQ(problem.offset, c.offset) << c.message;
    EXPECT_EQ(problem.value, c.value) << c.message;
    // Reader failures carry no line: the bare problem is the message.
    EXPECT_EQ(problem.Message(), c.message);
    const std::string events = Events(c.input);
    EXPECT_TRUE(events.ends_with(std::string("ERROR: ") + c.message + "\n")) << events;
  }
}

TEST(ReaderTest, BadByteReportedOnlyWhenReached) {
  Problem problem;
  Reader reader("ab\xFF", problem);
  ASSERT_TRUE(reader.Ensure(2));
  reader.Skip();
  reader.Skip();
  EXPECT_FALSE(problem.failed());
  EXPECT_FALSE(reader.Ensure(1));
  EXPECT_EQ(problem.problem, "invalid leading UTF-8 octet");
  EXPECT_FALSE(reader.Ensure(1));  // failures stick
}

// Runs of ASCII between multi-byte characters, over many read-ahead windows and past the
// point where the consumed text is dropped: every byte comes back and the marks count
// characters.
TEST(ReaderTest, LongMixedTextReadsBackWhole) {
  std::string input;
  int64_t chars = 0;
  int64_t lines = 0;
  for (int i = 0; input.size() < 300 * 1024; ++i) {
    const std::string line = "key_" + std::to_string(i) + ": " + std::string(i % 70, 'x');
    input += line;
    chars += static_cast<int64_t>(line.size());
    if (i % 3 == 0) {
      input += "\xC3\xA9\xE2\x82\xAC";  // U+00E9 U+20AC
      chars += 2;
    }
    input += '\n';
    ++chars;
    ++lines;
  }
  Problem problem;
  Reader reader(input, problem);
  std::string out;
  while (reader.Ensure(2) && reader.At(0) != '\0') {
    if (reader.At(0) == '\n') {
      reader.ReadLine(out);
    } else {
      reader.Read(out);
    }
  }
  ASSERT_FALSE(problem.failed()) << problem.problem;
  EXPECT_EQ(out, input);
  EXPECT_EQ(reader.mark().index, chars);
  EXPECT_EQ(reader.mark().line, lines);
}

TEST(ReaderTest, MarksCountCrLfAsOneLine) {
  Problem problem;
  Reader reader(
      "a\r\nb\xE2\x80\xA8"
      "c",
      problem);
  ASSERT_TRUE(reader.Ensure(4));
  reader.Skip();
  std::string breaks;
  reader.ReadLine(breaks);
  EXPECT_EQ(reader.mark().index, 3);
  EXPECT_EQ(reader.mark().line, 1);
  EXPECT_EQ(reader.mark().column, 0);
  reader.Skip();
  reader.ReadLine(breaks);  // LS is a break kept as it is
  EXPECT_EQ(breaks, "\n\xE2\x80\xA8");
  EXPECT_EQ(reader.mark().line, 2);
  EXPECT_EQ(reader.At(0), 'c');
}

}  // namespace
}  // namespace qx::conftree::yaml
