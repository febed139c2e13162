#include "platform/io/io.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/testing/matchers.h"

namespace qx::io {
namespace {

using ::qx::testing::IsOk;

// Hands out at most `chunk` bytes per call, to exercise callers that must loop.
class ChunkReader final : public Reader {
 public:
  ChunkReader(std::string_view s, size_t chunk) : inner_(s), chunk_(chunk) {}
  Result<size_t> Read(std::span<char> buf) override {
    return inner_.Read(buf.first(std::min(buf.size(), chunk_)));
  }

 private:
  StringReader inner_;
  size_t chunk_;
};

TEST(IoTest, ReadFullLoopsOverShortReadsAndReportsTheEnd) {
  ChunkReader r("abcdefg", 2);
  std::string buf(5, '\0');
  ASSERT_THAT(ReadFull(r, buf), IsOk());
  EXPECT_EQ(buf, "abcde");
  std::string rest(5, '\0');
  EXPECT_EQ(ReadFull(r, rest), kErrUnexpectedEOF);
  EXPECT_EQ(ReadFull(r, rest), kEOF);
}

TEST(IoTest, StringReaderGivesEofOnceDrainedAndZeroForEmptyBuffers) {
  StringReader r("xy");
  char c[4];
  EXPECT_EQ(*r.Read(std::span<char>(c, 0)), 0u);
  EXPECT_EQ(*r.Read(c), 2u);
  EXPECT_EQ(r.Read(c).error(), kEOF);
}

}  // namespace
}  // namespace qx::io

namespace qx::io {
namespace {

class CollectWriter final : public Writer {
 public:
  using Writer::Write;
  Result<size_t> Write(std::span<const char> data) override {
    out.append(data.data(), data.size());
    return data.size();
  }
  std::string out;
};

TEST(IoTest, WriterTakesTextsOfEveryCommonType) {
  CollectWriter w;
  std::string s = "ab";
  EXPECT_EQ(*w.Write(s), 2u);
  EXPECT_EQ(*w.Write("cd"), 2u);
  EXPECT_EQ(*w.Write(std::string_view("e")), 1u);
  EXPECT_EQ(w.out, "abcde");
}

}  // namespace
}  // namespace qx::io
