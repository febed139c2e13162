#include "platform/bufio/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/matchers.h"

namespace qx::bufio {
namespace {

using ::qx::testing::IsOk;

// Records each Write call; fails from the `fail_at`-th call on.
class RecordingWriter final : public io::Writer {
 public:
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> data) override {
    if (writes.size() + 1 >= fail_at) return err;
    writes.emplace_back(data.data(), data.size());
    return data.size();
  }
  std::vector<std::string> writes;
  size_t fail_at = SIZE_MAX;
  Error err = NewError("sink closed");
};

TEST(WriterTest, BuffersUntilFlushOrFull) {
  RecordingWriter sink;
  Writer w(&sink, 16);
  ASSERT_THAT(w.WriteString("hello "), IsOk());
  ASSERT_THAT(w.WriteByte('w'), IsOk());
  EXPECT_EQ(w.Buffered(), 7u);
  EXPECT_EQ(w.Available(), 9u);
  EXPECT_TRUE(sink.writes.empty());
  // Crossing the end fills the buffer, writes it, and keeps the rest.
  ASSERT_THAT(w.WriteString("orld, again!"), IsOk());
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0], "hello world, aga");
  EXPECT_EQ(w.Buffered(), 3u);
  ASSERT_THAT(w.Flush(), IsOk());
  ASSERT_THAT(w.Flush(), IsOk());  // nothing left: no empty write
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[1], "in!");
}

TEST(WriterTest, LargeWriteIntoEmptyBufferBypassesIt) {
  RecordingWriter sink;
  Writer w(&sink, 16);
  std::string big(40, 'x');
  ASSERT_EQ(*w.Write(std::string_view(big)), 40u);
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0], big);
  EXPECT_EQ(w.Buffered(), 0u);
  // With bytes buffered, those go first, then the rest is sent directly in one write.
  ASSERT_THAT(w.WriteString("ab"), IsOk());
  ASSERT_EQ(*w.Write(std::string_view(big)), 40u);
  ASSERT_EQ(sink.writes.size(), 3u);
  EXPECT_EQ(sink.writes[1], "ab" + std::string(14, 'x'));
  EXPECT_EQ(sink.writes[2], std::string(26, 'x'));
}

// The storage starts small and grows to the full size: what is buffered reaches the sink
// whole and in order, and the buffer still fills at its full size before it is written.
TEST(WriterTest, StorageGrowsToTheFullSizeKeepingTheBufferedBytes) {
  RecordingWriter sink;
  Writer w(&sink, 4096);
  const std::string head(Writer::kFirstSize - 1, 'h');
  ASSERT_THAT(w.WriteString(head), IsOk());
  ASSERT_THAT(w.WriteByte('a'), IsOk());
  ASSERT_THAT(w.WriteByte('b'), IsOk());  // beyond the first storage
  const std::string body(3000, 'x');
  ASSERT_THAT(w.WriteString(body), IsOk());
  EXPECT_TRUE(sink.writes.empty());
  EXPECT_EQ(w.Available(), 4096 - head.size() - 2 - body.size());
  ASSERT_THAT(w.WriteString(std::string(1000, 'y')), IsOk());
  ASSERT_EQ(sink.writes.size(), 1u);
  const std::string first = head + "ab" + body;
  EXPECT_EQ(sink.writes[0], first + std::string(4096 - first.size(), 'y'));
  ASSERT_THAT(w.Flush(), IsOk());
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[1], std::string(1000 - (4096 - first.size()), 'y'));
}

TEST(WriterTest, SinkErrorIsStickyUntilReset) {
  RecordingWriter sink;
  sink.fail_at = 1;
  Writer w(&sink, 16);
  ASSERT_THAT(w.WriteString("abc"), IsOk());
  EXPECT_EQ(w.Flush(), sink.err);
  EXPECT_EQ(w.WriteByte('d'), sink.err);
  EXPECT_EQ(w.Write(std::string_view("e")).error(), sink.err);
  RecordingWriter other;
  w.Reset(&other);
  EXPECT_EQ(w.Buffered(), 0u);
  ASSERT_THAT(w.WriteString("ok"), IsOk());
  ASSERT_THAT(w.Flush(), IsOk());
  ASSERT_EQ(other.writes.size(), 1u);
  EXPECT_EQ(other.writes[0], "ok");
}

}  // namespace
}  // namespace qx::bufio
