// Body codings: gzip, deflate (the zlib format) and brotli encoders and decoders, pooled per
// compression level, and whole-buffer helpers.
//
// Levels: gzip and deflate accept -2 (Huffman only), -1 (default), 0 (stored) to 9; any other
// level acts as 6. Brotli accepts 0 to 11; any other level acts as 4. The normalised level picks
// the pool and is the level of every encoder in it.
//
// Encoders writing into memory (a ByteBuffer or a ByteSliceWriter) run on the compression
// workers; encoders writing elsewhere run as worker-backed writers whose output the caller
// hands to the target. Both fail with stackless::kErrHighLoad when the job queue is full.
// Decoders run on the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/http/function_ref.h"
#include "framework/lib/http/stackless/writer.h"
#include "platform/base/result.h"
#include "platform/io/io.h"

namespace qx::http {

// Errors of the decoders.
extern const Error kErrGzipHeader;     // "gzip: invalid header"
extern const Error kErrZlibHeader;     // "zlib: invalid header"
extern const Error kErrCorruptInput;   // "flate: corrupt input"
extern const Error kErrGzipChecksum;   // "gzip: invalid checksum"
extern const Error kErrBrotliCorrupt;  // "brotli: corrupt input"
// "unsupported Content-Encoding"
extern const Error kErrUnsupportedContentEncoding;

// Appends every write to a caller's string.
class ByteSliceWriter final : public io::Writer {
 public:
  explicit ByteSliceWriter(std::string* b) : b_(b) {}
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    b_->append(p.data(), p.size());
    return p.size();
  }

 private:
  std::string* b_;
};

// Reads a fixed byte sequence once.
class ByteSliceReader final : public io::Reader {
 public:
  explicit ByteSliceReader(std::string_view b) : b_(b) {}
  Result<size_t> Read(std::span<char> buf) override;
  Result<char> ReadByte();

 private:
  std::string_view b_;
};

// The pool index of a level: level + 2 for gzip and deflate (6 + 2 for unknown levels), the
// level for brotli (4 for unknown levels).
int NormalizeCompressLevel(int level);
int NormalizeBrotliCompressLevel(int level);

// Writes the complete compressed stream of p to w; the count is p.size().
Result<size_t> WriteGzipLevel(io::Writer& w, std::string_view p, int level);
Result<size_t> WriteDeflateLevel(io::Writer& w, std::string_view p, int level);
// Appends the complete compressed stream of src to dst; nothing when it could not run.
void AppendGzipBytesLevel(std::string& dst, std::string_view src, int level);
void AppendDeflateBytesLevel(std::string& dst, std::string_view src, int level);

// Decodes the whole input into w: the number of bytes written, or the decoder's error.
Result<int64_t> WriteGunzip(io::Writer& w, std::string_view p);
Result<int64_t> WriteInflate(io::Writer& w, std::string_view p);
Result<int64_t> WriteUnbrotli(io::Writer& w, std::string_view p);
// Appends the decoded gzip data to dst.
Error AppendGunzipBytes(std::string& dst, std::string_view src);

// Pooled plain encoders (run on the caller): acquire resets a pooled encoder to the target;
// release closes it (writing the end of the stream) and pools it.
std::unique_ptr<stackless::Writer> AcquireRealGzipWriter(io::Writer* target, int level);
void ReleaseRealGzipWriter(std::unique_ptr<stackless::Writer> w, int level);
std::unique_ptr<stackless::Writer> AcquireRealDeflateWriter(io::Writer* target, int level);
void ReleaseRealDeflateWriter(std::unique_ptr<stackless::Writer> w, int level);
std::unique_ptr<stackless::Writer> AcquireRealBrotliWriter(io::Writer* target, int level);
void ReleaseRealBrotliWriter(std::unique_ptr<stackless::Writer> w, int level);
// Pooled worker-backed encoders.
std::unique_ptr<stackless::Writer> AcquireStacklessGzipWriter(io::Writer* target, int level);
void ReleaseStacklessGzipWriter(std::unique_ptr<stackless::Writer> w, int level);
std::unique_ptr<stackless::Writer> AcquireStacklessDeflateWriter(io::Writer* target, int level);
void ReleaseStacklessDeflateWriter(std::unique_ptr<stackless::Writer> w, int level);

// A resettable decoder.
class Decoder : public io::Reader {
 public:
  // Starts decoding a new input.
  virtual void Reset(io::Reader* src) = 0;
};
std::unique_ptr<Decoder> AcquireGzipReader(io::Reader* src);
void ReleaseGzipReader(std::unique_ptr<Decoder> d);
std::unique_ptr<Decoder> AcquireFlateReader(io::Reader* src);
void ReleaseFlateReader(std::unique_ptr<Decoder> d);
std::unique_ptr<Decoder> AcquireBrotliReader(io::Reader* src);
void ReleaseBrotliReader(std::unique_ptr<Decoder> d);

}  // namespace qx::http

namespace qx::http::detail {

enum class Coding { kGzip, kDeflate, kBrotli };
// Decodes src into out (emptied first); with limit > 0, more than limit decoded bytes fail
// with kErrBodyTooLarge.
Error DecodeBody(Coding coding, std::string_view src, int64_t limit, std::string& out);
// As DecodeBody, into a new text.
Result<std::string> DecodedBody(Coding coding, std::string_view src, int64_t limit);
// The body (from body(), asked only when it is needed) decoded by the content encoding ce:
// none, "br", "gzip" or "deflate"; kErrUnsupportedContentEncoding for any other.
Result<std::string> UncompressedBody(std::string_view ce, FunctionRef<std::string_view()> body,
                                     int64_t limit);

}  // namespace qx::http::detail
