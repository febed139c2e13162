#include "framework/lib/bufferpool/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/io/io.h"

namespace qx::bufferpool {
namespace {

class StringWriter final : public io::Writer {
 public:
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> d) override {
    ++writes;
    out.append(d.data(), d.size());
    return d.size();
  }
  std::string out;
  int writes = 0;
};

TEST(ByteBufferTest, WritesAppendAndResetKeepsRoom) {
  ByteBuffer b;
  EXPECT_EQ(b.Len(), 0u);
  EXPECT_EQ(b.Cap(), 0u);
  EXPECT_EQ(*b.Write(std::string_view("ab")), 2u);
  b.WriteByte('c');
  EXPECT_EQ(b.WriteString("de"), 2u);
  EXPECT_EQ(b.WriteBytesArray({"f", "", "gh"}), 3u);
  EXPECT_EQ(b.Bytes(), "abcdefgh");
  EXPECT_EQ(b.String(), "abcdefgh");
  size_t room = b.Cap();
  uint32_t used = b.Used();
  b.Reset();
  EXPECT_EQ(b.Len(), 0u);
  EXPECT_EQ(b.Cap(), room);
  EXPECT_EQ(b.Used(), used + 1);
  b.Set("xyz");
  EXPECT_EQ(b.Bytes(), "xyz");
  EXPECT_EQ(b.Cap(), room);
}

TEST(ByteBufferTest, GrowToGivesExactRoomOnlyWhenShort) {
  ByteBuffer b;
  b.WriteString("hello");
  b.GrowTo(100);
  EXPECT_EQ(b.Cap(), 105u);
  EXPECT_EQ(b.Bytes(), "hello");
  b.GrowTo(50);  // enough free room already
  EXPECT_EQ(b.Cap(), 105u);
}

TEST(ByteBufferTest, ReadFromDoublesRoomFrom64) {
  std::string data(100, 'x');
  io::StringReader r(data);
  ByteBuffer b;
  Result<int64_t> n = b.ReadFrom(r);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 100);
  EXPECT_EQ(b.Cap(), 128u);
  EXPECT_EQ(b.Bytes(), data);
}

TEST(ByteBufferTest, ReadFromPassesReaderErrorAndKeepsBytes) {
  static const Error kBoom = NewError("boom");
  struct Failing final : io::Reader {
    int calls = 0;
    Result<size_t> Read(std::span<char> buf) override {
      if (calls++ == 0) {
        buf[0] = 'a';
        return size_t{1};
      }
      return kBoom;
    }
  } r;
  ByteBuffer b;
  b.WriteString("x");
  Result<int64_t> n = b.ReadFrom(r);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), kBoom);
  EXPECT_EQ(b.Bytes(), "xa");
}

TEST(ByteBufferTest, WriteToWritesOnceAndKeepsContent) {
  ByteBuffer b;
  b.WriteString("payload");
  StringWriter w;
  EXPECT_EQ(*b.WriteTo(w), 7u);
  EXPECT_EQ(w.out, "payload");
  EXPECT_EQ(w.writes, 1);
  EXPECT_EQ(b.Bytes(), "payload");
}

}  // namespace
}  // namespace qx::bufferpool
