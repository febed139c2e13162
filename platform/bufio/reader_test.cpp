#include "platform/bufio/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/matchers.h"

namespace qx::bufio {
namespace {

using ::qx::testing::IsOk;

// Hands out the given pieces one per Read call (a piece larger than the caller's buffer is
// split), then an optional error, then kEOF. Counts calls.
class ScriptReader final : public io::Reader {
 public:
  explicit ScriptReader(std::vector<std::string> pieces, Error end = io::kEOF)
      : pieces_(std::move(pieces)), end_(end) {}
  Result<size_t> Read(std::span<char> buf) override {
    ++calls;
    if (buf.empty()) return size_t{0};
    if (next_ == pieces_.size()) {
      Error e = end_;
      end_ = io::kEOF;
      return e;
    }
    std::string& p = pieces_[next_];
    size_t n = std::min(buf.size(), p.size());
    p.copy(buf.data(), n);
    p.erase(0, n);
    if (p.empty()) ++next_;
    return n;
  }
  int calls = 0;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  Error end_;
};

TEST(ReaderTest, PeekWaitsForBytesSplitOverReads) {
  ScriptReader src({"GET / HT", "TP/1.1\r", "\n\r\nbody"});
  Reader r(&src, 64);
  // The parse-and-retry loop: look at what is there, ask for one more byte when incomplete.
  std::string_view view;
  for (;;) {
    view = *r.Peek(r.Buffered());
    if (view.find("\r\n\r\n") != std::string_view::npos) break;
    Result<std::string_view> more = r.Peek(r.Buffered() + 1);
    ASSERT_THAT(more, IsOk());
  }
  EXPECT_EQ(src.calls, 3);
  EXPECT_EQ(view, "GET / HTTP/1.1\r\n\r\nbody");
  // Peeking what is buffered does not read again, and does not consume.
  EXPECT_EQ(*r.Peek(4), "GET ");
  EXPECT_EQ(src.calls, 3);
  ASSERT_EQ(*r.Discard(18), 18u);
  EXPECT_EQ(*r.Peek(4), "body");
  EXPECT_EQ(r.Peek(5).error(), io::kEOF);
  // The bytes stay buffered after the failure.
  EXPECT_EQ(r.Buffered(), 4u);
  EXPECT_EQ(*r.Peek(r.Buffered()), "body");
}

TEST(ReaderTest, PeekCompactsAndFailsBeyondTheBufferSize) {
  ScriptReader src({std::string(20, 'a') + std::string(12, 'b')});
  Reader r(&src, 24);
  EXPECT_EQ(r.Size(), 24u);
  EXPECT_EQ(r.Peek(25).error(), kErrBufferFull);
  ASSERT_EQ(*r.Discard(20), 20u);
  // 4 'b's are buffered at the end; asking for 12 moves them to the front and reads the rest.
  EXPECT_EQ(*r.Peek(12), std::string(12, 'b'));
  EXPECT_EQ(r.Peek(24).error(), io::kEOF);
}

// The storage starts small and grows to the full size without losing or reordering what is
// buffered, however the bytes arrive.
TEST(ReaderTest, StorageGrowsToTheFullSizeKeepingTheBufferedBytes) {
  std::string msg;
  for (int i = 0; msg.size() < 3000; ++i) msg += std::to_string(i) + ",";
  msg.resize(3000);
  const std::string all = "prefix:" + msg + std::string(4096, 't');
  struct Case {
    const char* name;
    size_t piece;  // bytes per source read
  };
  for (const Case& c : {Case{"one read", all.size()}, Case{"short pieces", 300},
                        Case{"pieces of the first storage", Reader::kFirstSize}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    for (size_t at = 0; at < all.size(); at += c.piece) pieces.push_back(all.substr(at, c.piece));
    ScriptReader src(pieces);
    Reader r(&src, 4096);
    ASSERT_EQ(*r.Discard(7), 7u);
    Result<std::string_view> got = r.Peek(msg.size());
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, msg);
    ASSERT_EQ(*r.Discard(msg.size()), msg.size());
    // The whole size is there to peek at; one byte more never is.
    EXPECT_EQ(*r.Peek(4096), std::string(4096, 't'));
    EXPECT_EQ(r.Peek(4097).error(), kErrBufferFull);
    EXPECT_EQ(r.Size(), 4096u);
  }
}

// A reader with a limit grows for a Peek past its size, up to the limit and no further, keeps
// the bytes buffered, and Shrink gives it its first size back once they fit.
TEST(ReaderTest, PeekGrowsUpToTheLimitAndShrinkGivesTheStorageBack) {
  std::string block;
  for (int i = 0; block.size() < 5000; ++i) block += std::to_string(i) + ";";
  block.resize(5000);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < block.size(); at += 700) pieces.push_back(block.substr(at, 700));
  pieces.push_back("next");
  ScriptReader src(pieces);
  Reader r(&src, 1024, 4096 + 1000);
  EXPECT_EQ(r.Limit(), 5096u);
  // The parse-and-retry loop of a header reader, past the first size.
  while (r.Buffered() < block.size()) ASSERT_THAT(r.Peek(r.Buffered() + 1), IsOk());
  EXPECT_EQ(r.Size(), 5096u);  // 1024, 2048, 4096, then the limit
  EXPECT_EQ(r.Peek(5097).error(), kErrBufferFull);
  EXPECT_EQ(*r.Peek(block.size()), block);
  // Too much is buffered to shrink.
  r.Shrink();
  EXPECT_EQ(r.Size(), 5096u);
  ASSERT_EQ(*r.Discard(4500), 4500u);
  r.Shrink();
  EXPECT_EQ(r.Size(), 1024u);
  EXPECT_EQ(*r.Peek(504), block.substr(4500) + "next");
  // Without a limit (or one below the size) nothing grows.
  ScriptReader again({block});
  for (size_t limit : {size_t{0}, size_t{100}}) {
    Reader fixed(&again, 1024, limit);
    EXPECT_EQ(fixed.Peek(1025).error(), kErrBufferFull);
    EXPECT_EQ(fixed.Size(), 1024u);
  }
}

TEST(ReaderTest, SourceErrorComesOnceAfterTheBytesBeforeIt) {
  const Error boom = NewError("boom");
  ScriptReader src({"xy"}, boom);
  Reader r(&src, 16);
  EXPECT_EQ(r.Peek(3).error(), boom);
  char buf[8];
  ASSERT_EQ(*r.Read(buf), 2u);
  EXPECT_EQ(std::string_view(buf, 2), "xy");
  EXPECT_EQ(r.Read(buf).error(), io::kEOF);
}

TEST(ReaderTest, ReadByteAndUnreadByte) {
  ScriptReader src({"ab", "c"});
  Reader r(&src, 16);
  EXPECT_EQ(r.UnreadByte(), kErrInvalidUnreadByte);
  EXPECT_EQ(*r.ReadByte(), 'a');
  ASSERT_THAT(r.UnreadByte(), IsOk());
  EXPECT_EQ(r.UnreadByte(), kErrInvalidUnreadByte);
  EXPECT_EQ(*r.ReadByte(), 'a');
  EXPECT_EQ(*r.ReadByte(), 'b');
  EXPECT_EQ(*r.ReadByte(), 'c');
  EXPECT_EQ(r.ReadByte().error(), io::kEOF);
}

TEST(ReaderTest, LargeReadIntoEmptyBufferGoesStraightToTheCaller) {
  std::string big(100, 'z');
  big[99] = '!';
  ScriptReader src({big, "tail"});
  Reader r(&src, 16);
  std::string out(100, '\0');
  ASSERT_EQ(*r.Read(out), 100u);
  EXPECT_EQ(out, big);
  EXPECT_EQ(r.Buffered(), 0u);
  // The last byte of a direct read can still be given back.
  ASSERT_THAT(r.UnreadByte(), IsOk());
  EXPECT_EQ(*r.ReadByte(), '!');
  char small[3];
  ASSERT_EQ(*r.Read(small), 3u);
  EXPECT_EQ(std::string_view(small, 3), "tai");
  EXPECT_EQ(*r.Read(small), 1u);
}

TEST(ReaderTest, DiscardAcrossReadsAndPastTheEnd) {
  ScriptReader src({"0123", "4567", "89"});
  Reader r(&src, 16);
  ASSERT_EQ(*r.Discard(6), 6u);
  EXPECT_EQ(*r.ReadByte(), '6');
  EXPECT_EQ(r.Discard(10).error(), io::kEOF);
  EXPECT_EQ(r.Buffered(), 0u);
}

TEST(ReaderTest, ResetReusesTheBufferForAnotherSource) {
  ScriptReader a({"first"});
  ScriptReader b({"second"});
  Reader r(&a, 16);
  EXPECT_EQ(*r.Peek(2), "fi");
  r.Reset(&b);
  EXPECT_EQ(r.Buffered(), 0u);
  EXPECT_EQ(*r.Peek(6), "second");
}

TEST(ReaderTest, SourceThatNeverProgressesIsReported) {
  struct Empty final : io::Reader {
    Result<size_t> Read(std::span<char>) override { return size_t{0}; }
  } src;
  Reader r(&src, 16);
  EXPECT_EQ(r.Peek(1).error(), kErrNoProgress);
}

}  // namespace
}  // namespace qx::bufio
