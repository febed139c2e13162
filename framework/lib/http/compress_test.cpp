#include "framework/lib/http/compress.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/lib/bufferpool/byte_buffer.h"
#include "framework/lib/http/chunk.h"
#include "framework/lib/http/conv.h"
#include "framework/lib/http/errors.h"
#include "tests/testing/matchers.h"

namespace qx::http {
namespace {

using ::qx::testing::IsOk;

std::string Sample() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i % 37) + " of the body\n";
  return s;
}

class Sink final : public io::Writer {
 public:
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    out.append(p.data(), p.size());
    return p.size();
  }
  std::string out;
};

TEST(CompressTest, GzipAndDeflateRoundTripAtEveryLevel) {
  const std::string body = Sample();
  for (int level = -3; level <= 10; ++level) {
    SCOPED_TRACE(level);
    std::string gz, zl;
    AppendGzipBytesLevel(gz, body, level);
    AppendDeflateBytesLevel(zl, body, level);
    ASSERT_GT(gz.size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    std::string back;
    ASSERT_THAT(AppendGunzipBytes(back, gz), IsOk());
    EXPECT_EQ(back, body);
    Sink out;
    Result<int64_t> n = WriteInflate(out, zl);
    ASSERT_THAT(n, IsOk());
    EXPECT_EQ(*n, static_cast<int64_t>(body.size()));
    EXPECT_EQ(out.out, body);
    if (level >= 1) {
      EXPECT_LT(gz.size(), body.size() / 4);
    }
  }
  // Unknown levels act as 6: the same pool and the same bytes.
  std::string six, ten, minus3;
  AppendGzipBytesLevel(six, body, 6);
  AppendGzipBytesLevel(ten, body, 10);
  AppendGzipBytesLevel(minus3, body, -3);
  EXPECT_EQ(six, ten);
  EXPECT_EQ(six, minus3);
  EXPECT_EQ(NormalizeCompressLevel(-2), 0);
  EXPECT_EQ(NormalizeCompressLevel(10), 8);
  EXPECT_EQ(NormalizeBrotliCompressLevel(12), 4);
}

TEST(CompressTest, BrotliRoundTripAtEveryLevel) {
  const std::string body = Sample();
  for (int level = 0; level <= 12; ++level) {
    SCOPED_TRACE(level);
    std::string packed;
    ByteSliceWriter w(&packed);
    auto enc = AcquireRealBrotliWriter(&w, level);
    ASSERT_TRUE(enc->Write(std::string_view(body)).has_value());
    ReleaseRealBrotliWriter(std::move(enc), level);
    EXPECT_LT(packed.size(), body.size() / 4);
    Sink out;
    Result<int64_t> n = WriteUnbrotli(out, packed);
    ASSERT_THAT(n, IsOk());
    EXPECT_EQ(out.out, body);
  }
}

TEST(CompressTest, EmptyInputGivesCompleteStream) {
  std::string gz;
  AppendGzipBytesLevel(gz, "", 6);
  EXPECT_GE(gz.size(), 18u);  // header and end
  std::string back = "x";
  ASSERT_THAT(AppendGunzipBytes(back, gz), IsOk());
  EXPECT_EQ(back, "x");
}

TEST(CompressTest, WritesToOtherWritersGoThroughWorkerBackedWriters) {
  const std::string body = Sample();
  Sink sink;  // not an in-memory writer of the library
  Result<size_t> n = WriteGzipLevel(sink, body, 5);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, body.size());
  std::string back;
  ASSERT_THAT(AppendGunzipBytes(back, sink.out), IsOk());
  EXPECT_EQ(back, body);

  bufferpool::ByteBuffer bb;
  ASSERT_TRUE(WriteDeflateLevel(bb, body, 9).has_value());
  Sink out;
  ASSERT_TRUE(WriteInflate(out, bb.Bytes()).has_value());
  EXPECT_EQ(out.out, body);
}

TEST(CompressTest, CorruptStreamsGiveErrors) {
  const std::string body = Sample();
  std::string gz;
  AppendGzipBytesLevel(gz, body, 6);
  Sink out;
  EXPECT_EQ(WriteGunzip(out, "not gzip at all").error(), kErrGzipHeader);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(WriteInflate(out, "not zlib").error(), kErrZlibHeader);

  std::string flipped = gz;
  flipped[gz.size() / 2] ^= 0x55;
  EXPECT_TRUE(WriteGunzip(out, flipped).error());

  std::string bad_crc = gz;
  bad_crc[gz.size() - 6] ^= 0x01;
  Sink out2;
  EXPECT_EQ(WriteGunzip(out2, bad_crc).error(), kErrGzipChecksum);

  Sink out3;
  EXPECT_EQ(WriteGunzip(out3, std::string_view(gz).substr(0, gz.size() / 2)).error(),
            io::kErrUnexpectedEOF);

  std::string br;
  ByteSliceWriter w(&br);
  auto enc = AcquireRealBrotliWriter(&w, 5);
  ASSERT_TRUE(enc->Write(std::string_view(body)).has_value());
  ReleaseRealBrotliWriter(std::move(enc), 5);
  br[br.size() / 2] ^= 0x55;
  Sink out4;
  EXPECT_TRUE(WriteUnbrotli(out4, br).error());
  Sink out5;
  EXPECT_TRUE(WriteUnbrotli(out5, "\xff\xff\xff\xff").error());
}

// Each failure of the shared decoder comes out as this library's error value.
TEST(CompressTest, DecoderFailuresAreTheLibrarysErrors) {
  std::string gz, zl;
  AppendGzipBytesLevel(gz, "some text", 6);
  AppendDeflateBytesLevel(zl, "some text", 6);
  std::string zl_bad_sum = zl;
  zl_bad_sum.back() ^= 1;
  const std::string bad_block("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07", 11);
  const struct {
    const char* name;
    bool gzip;
    std::string input;
    Error want;
  } cases[] = {
      {"empty gzip", true, "", kErrGzipHeader},
      {"empty zlib", false, "", kErrZlibHeader},
      {"cut zlib", false, zl.substr(0, zl.size() - 2), io::kErrUnexpectedEOF},
      {"zlib checksum", false, zl_bad_sum, kErrCorruptInput},
      {"reserved block type", true, bad_block, kErrCorruptInput},
      {"junk after a member", true, gz + "junk", kErrGzipHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink out;
    Result<int64_t> n = c.gzip ? WriteGunzip(out, c.input) : WriteInflate(out, c.input);
    EXPECT_EQ(n.error(), c.want) << n.error().Message();
  }
  std::string members = gz;
  AppendGzipBytesLevel(members, " and more", 1);
  std::string back;
  ASSERT_THAT(AppendGunzipBytes(back, members), IsOk());
  EXPECT_EQ(back, "some text and more");
}

TEST(CompressTest, PooledDecoderIsReusedAfterAFailure) {
  Sink out;
  EXPECT_TRUE(WriteGunzip(out, "garbage").error());
  std::string gz;
  AppendGzipBytesLevel(gz, "hello", 1);
  Sink ok;
  ASSERT_TRUE(WriteGunzip(ok, gz).has_value());
  EXPECT_EQ(ok.out, "hello");
}

TEST(ChunkSizeTest, SizesExtensionsAndBounds) {
  struct Case {
    std::string in;
    int64_t size;
    bool broken;
  };
  const Case cases[] = {
      {"1a\r\n", 26, false},
      {"5;name=value\r\n", 5, false},
      {"0  \r\n", 0, false},
      {"5\rx", -1, true},
      {"5;" + std::string(5000, 'x') + "\r\n", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 20));
    io::StringReader src(c.in);
    bufio::Reader r(&src);
    Result<int64_t> n = ParseChunkSize(r);
    if (c.broken) {
      ASSERT_FALSE(n.has_value());
      EXPECT_NE(As<BrokenChunkError>(n.error()), nullptr) << n.error().Message();
    } else {
      ASSERT_THAT(n, IsOk());
      EXPECT_EQ(*n, c.size);
    }
  }
  io::StringReader bad("x\r\n");
  bufio::Reader r(&bad);
  EXPECT_EQ(ParseChunkSize(r).error(), kErrEmptyHexNum);
  // The input's end where a size belongs cuts a chunked body short: a stream over it must not
  // take it for the body's end.
  io::StringReader cut("");
  bufio::Reader rc(&cut);
  EXPECT_EQ(ParseChunkSize(rc).error(), io::kErrUnexpectedEOF);
}

}  // namespace
}  // namespace qx::http
