#include "framework/lib/http/compress.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <vector>

#include "framework/core/util/flate/inflate.h"
#include "framework/lib/bufferpool/byte_buffer.h"
#include "framework/lib/bufferpool/free_list.h"
#include "framework/lib/http/header_names.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/stackless/func.h"
#include "platform/format/format.h"

namespace qx::http {

const Error kErrGzipHeader = NewError("gzip: invalid header");
const Error kErrZlibHeader = NewError("zlib: invalid header");
const Error kErrCorruptInput = NewError("flate: corrupt input");
const Error kErrGzipChecksum = NewError("gzip: invalid checksum");
const Error kErrBrotliCorrupt = NewError("brotli: corrupt input");
const Error kErrUnsupportedContentEncoding = NewError("unsupported Content-Encoding");

Result<size_t> ByteSliceReader::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  if (b_.empty()) return io::kEOF;
  size_t n = std::min(buf.size(), b_.size());
  std::memcpy(buf.data(), b_.data(), n);
  b_.remove_prefix(n);
  return n;
}

Result<char> ByteSliceReader::ReadByte() {
  if (b_.empty()) return io::kEOF;
  char c = b_[0];
  b_.remove_prefix(1);
  return c;
}

int NormalizeCompressLevel(int level) {
  if (level < -2 || level > 9) level = 6;
  return level + 2;
}

int NormalizeBrotliCompressLevel(int level) {
  if (level < 0 || level > 11) level = 4;
  return level;
}

namespace {

constexpr size_t kOutChunk = 16384;

Error WriteAll(io::Writer* w, const char* p, size_t n) {
  if (n == 0 || w == nullptr) return Error();
  Result<size_t> r = w->Write(std::span<const char>(p, n));
  return r ? Error() : r.error();
}

// gzip or zlib encoder over zlib's deflate.
class ZlibWriter final : public stackless::Writer {
 public:
  ZlibWriter(io::Writer* w, int level, bool gzip) : w_(w), out_(new char[kOutChunk]) {
    const int zlevel = level == -2 ? Z_DEFAULT_COMPRESSION : level;
    const int strategy = level == -2 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&zs_, zlevel, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, strategy) != Z_OK) {
      throw Panic(format::Sprintf("BUG: cannot make a compressor at level %d", level));
    }
  }
  ~ZlibWriter() override { deflateEnd(&zs_); }

  using stackless::Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data()));
    zs_.avail_in = static_cast<uInt>(p.size());
    QX_RETURN_IF_ERROR(Pump(Z_NO_FLUSH));
    return p.size();
  }
  Error Flush() override { return Pump(Z_SYNC_FLUSH); }
  Error Close() override {
    if (closed_) return Error();
    closed_ = true;
    return Pump(Z_FINISH);
  }
  void Reset(io::Writer* w) override {
    deflateReset(&zs_);
    w_ = w;
    closed_ = false;
  }

 private:
  Error Pump(int flush) {
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(out_.get());
      zs_.avail_out = kOutChunk;
      int ret = deflate(&zs_, flush);
      if (ret == Z_STREAM_ERROR) throw Panic("BUG: deflate stream error");
      QX_RETURN_IF_ERROR(WriteAll(w_, out_.get(), kOutChunk - zs_.avail_out));
      if (flush == Z_FINISH) {
        if (ret == Z_STREAM_END) return Error();
        continue;
      }
      if (zs_.avail_out != 0 && zs_.avail_in == 0) return Error();
    }
  }

  z_stream zs_{};
  io::Writer* w_;
  std::unique_ptr<char[]> out_;
  bool closed_ = false;
};

class BrotliWriter final : public stackless::Writer {
 public:
  BrotliWriter(io::Writer* w, int level) : w_(w), level_(level) { Make(); }
  ~BrotliWriter() override { BrotliEncoderDestroyInstance(st_); }

  using stackless::Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    QX_RETURN_IF_ERROR(Pump(BROTLI_OPERATION_PROCESS, p));
    return p.size();
  }
  Error Flush() override { return Pump(BROTLI_OPERATION_FLUSH, {}); }
  Error Close() override {
    if (closed_) return Error();
    closed_ = true;
    return Pump(BROTLI_OPERATION_FINISH, {});
  }
  void Reset(io::Writer* w) override {
    BrotliEncoderDestroyInstance(st_);
    Make();
    w_ = w;
    closed_ = false;
  }

 private:
  void Make() {
    st_ = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (st_ == nullptr || !BrotliEncoderSetParameter(st_, BROTLI_PARAM_QUALITY, level_)) {
      throw Panic(format::Sprintf("BUG: cannot make a brotli compressor at level %d", level_));
    }
  }
  Error Pump(BrotliEncoderOperation op, std::span<const char> p) {
    size_t avail_in = p.size();
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(p.data());
    for (;;) {
      size_t avail_out = 0;
      uint8_t* next_out = nullptr;
      if (!BrotliEncoderCompressStream(st_, op, &avail_in, &next_in, &avail_out, &next_out,
                                       nullptr)) {
        throw Panic("BUG: brotli compressor failed");
      }
      size_t size = 0;
      const uint8_t* out = BrotliEncoderTakeOutput(st_, &size);
      QX_RETURN_IF_ERROR(WriteAll(w_, reinterpret_cast<const char*>(out), size));
      const bool more = BrotliEncoderHasMoreOutput(st_);
      if (op == BROTLI_OPERATION_FINISH) {
        if (BrotliEncoderIsFinished(st_)) return Error();
      } else if (avail_in == 0 && !more) {
        return Error();
      }
    }
  }

  BrotliEncoderState* st_ = nullptr;
  io::Writer* w_;
  int level_;
  bool closed_ = false;
};

// gzip or zlib decoder: the shared streaming decoder, its failures told with this library's
// error values.
class ZlibReader final : public Decoder {
 public:
  explicit ZlibReader(bool gzip) : gzip_(gzip) {
    Result<std::unique_ptr<util::flate::Reader>> r =
        util::flate::Reader::New(gzip ? util::flate::Format::kGzip : util::flate::Format::kZlib);
    if (!r) throw Panic("BUG: cannot make a decoder");
    r_ = std::move(*r);
  }

  void Reset(io::Reader* src) override { r_->Reset(src); }

  Result<size_t> Read(std::span<char> buf) override {
    Result<size_t> n = r_->Read(buf);
    if (n || n.error() == io::kEOF) return n;
    return Translate(n.error());
  }

 private:
  Error Translate(const Error& err) const {
    const Error header = gzip_ ? kErrGzipHeader : kErrZlibHeader;
    if (err == util::flate::kErrNoInput) return header;
    const util::flate::DataError* d = As<util::flate::DataError>(err);
    if (d == nullptr) return err;  // a stream cut short, or the source's own error
    switch (d->fault()) {
      case util::flate::Fault::kHeader:
        return header;
      case util::flate::Fault::kChecksum:
        return gzip_ ? kErrGzipChecksum : kErrCorruptInput;
      case util::flate::Fault::kCorrupt:
        break;
    }
    return kErrCorruptInput;
  }

  bool gzip_;
  std::unique_ptr<util::flate::Reader> r_;
};

class BrotliReader final : public Decoder {
 public:
  BrotliReader() : in_(new char[4096]) {
    st_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  }
  ~BrotliReader() override { BrotliDecoderDestroyInstance(st_); }

  void Reset(io::Reader* src) override {
    BrotliDecoderDestroyInstance(st_);
    st_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    src_ = src;
    src_eof_ = false;
    done_ = false;
    err_ = Error();
    avail_in_ = 0;
  }

  Result<size_t> Read(std::span<char> buf) override {
    if (err_) return err_;
    if (done_) return io::kEOF;
    if (buf.empty()) return size_t{0};
    for (;;) {
      size_t avail_out = buf.size();
      uint8_t* next_out = reinterpret_cast<uint8_t*>(buf.data());
      BrotliDecoderResult r =
          BrotliDecoderDecompressStream(st_, &avail_in_, &next_in_, &avail_out, &next_out, nullptr);
      size_t got = buf.size() - avail_out;
      if (r == BROTLI_DECODER_RESULT_SUCCESS) {
        done_ = true;
        return got > 0 ? Result<size_t>(got) : Result<size_t>(io::kEOF);
      }
      if (r == BROTLI_DECODER_RESULT_ERROR) {
        err_ = kErrBrotliCorrupt;
        return got > 0 ? Result<size_t>(got) : Result<size_t>(err_);
      }
      if (got > 0) return got;
      if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
        if (src_eof_) {
          err_ = io::kErrUnexpectedEOF;
          return err_;
        }
        Result<size_t> n = src_->Read(std::span<char>(in_.get(), 4096));
        if (!n) {
          if (n.error() != io::kEOF) return n.error();
          src_eof_ = true;
          continue;
        }
        next_in_ = reinterpret_cast<const uint8_t*>(in_.get());
        avail_in_ = *n;
      }
    }
  }

 private:
  BrotliDecoderState* st_ = nullptr;
  std::unique_ptr<char[]> in_;
  const uint8_t* next_in_ = nullptr;
  size_t avail_in_ = 0;
  io::Reader* src_ = nullptr;
  bool src_eof_ = false;
  bool done_ = false;
  Error err_;
};

// Idle objects of one kind; nothing is kept for nullptr.
template <class T>
using IdleList = bufferpool::FreeList<std::unique_ptr<T>>;
template <class T>
void GiveIdle(IdleList<T>& list, std::unique_ptr<T> p) {
  if (p != nullptr) list.Give(std::move(p));
}

using WriterPools = IdleList<stackless::Writer>[12];

// Process-wide pools, one per level and kind; made once and kept for the process.
struct Pools {
  WriterPools real_gzip, real_deflate, real_brotli, stackless_gzip, stackless_deflate;
  IdleList<Decoder> gzip_readers, flate_readers, brotli_readers;
};

Pools& GetPools() {
  static Pools* p = new Pools();
  return *p;
}

int LevelFromIndex(int index) { return index - 2; }

std::unique_ptr<stackless::Writer> AcquireReal(WriterPools& pools, int index, io::Writer* target,
                                               int kind) {
  if (std::optional<std::unique_ptr<stackless::Writer>> w = pools[index].Take()) {
    (*w)->Reset(target);
    return std::move(*w);
  }
  if (kind == 2) return std::make_unique<BrotliWriter>(target, index);
  return std::make_unique<ZlibWriter>(target, LevelFromIndex(index), kind == 0);
}

void ReleaseInto(WriterPools& pools, int index, std::unique_ptr<stackless::Writer> w) {
  if (w == nullptr) return;
  (void)w->Close();
  pools[index].Give(std::move(w));
}

struct CompressCtx {
  io::Writer* w;
  std::string_view p;
  int level;
};

void CompressJob(void* ctx, bool gzip) {
  auto* c = static_cast<CompressCtx*>(ctx);
  std::unique_ptr<stackless::Writer> zw =
      gzip ? AcquireRealGzipWriter(c->w, c->level) : AcquireRealDeflateWriter(c->w, c->level);
  Result<size_t> r = zw->Write(c->p);
  Error close_err = zw->Close();
  if (!r || close_err) throw Panic("BUG: compressing into memory failed");
  if (gzip) {
    ReleaseRealGzipWriter(std::move(zw), c->level);
  } else {
    ReleaseRealDeflateWriter(std::move(zw), c->level);
  }
}

stackless::Func& GzipFunc() {
  static stackless::Func* f = stackless::NewFunc([](void* c) { CompressJob(c, true); }).release();
  return *f;
}
stackless::Func& DeflateFunc() {
  static stackless::Func* f = stackless::NewFunc([](void* c) { CompressJob(c, false); }).release();
  return *f;
}

bool IsInMemory(io::Writer& w) {
  return dynamic_cast<bufferpool::ByteBuffer*>(&w) != nullptr ||
         dynamic_cast<ByteSliceWriter*>(&w) != nullptr;
}

Result<size_t> WriteCompressed(io::Writer& w, std::string_view p, int level, bool gzip) {
  if (IsInMemory(w)) {
    CompressCtx ctx{&w, p, level};
    if (!(gzip ? GzipFunc() : DeflateFunc())(&ctx)) return stackless::kErrHighLoad;
    return p.size();
  }
  std::unique_ptr<stackless::Writer> sw =
      gzip ? AcquireStacklessGzipWriter(&w, level) : AcquireStacklessDeflateWriter(&w, level);
  Result<size_t> r = sw->Write(p);
  if (gzip) {
    ReleaseStacklessGzipWriter(std::move(sw), level);
  } else {
    ReleaseStacklessDeflateWriter(std::move(sw), level);
  }
  return r;
}

Result<int64_t> Decode(io::Writer& w, std::string_view p, int kind) {
  ByteSliceReader src(p);
  std::unique_ptr<Decoder> d = kind == 0   ? AcquireGzipReader(&src)
                               : kind == 1 ? AcquireFlateReader(&src)
                                           : AcquireBrotliReader(&src);
  char buf[4096];
  int64_t total = 0;
  Error err;
  for (;;) {
    Result<size_t> n = d->Read(buf);
    if (!n) {
      if (n.error() != io::kEOF) err = n.error();
      break;
    }
    Result<size_t> wr = w.Write(std::span<const char>(buf, *n));
    if (!wr) {
      err = wr.error();
      break;
    }
    total += static_cast<int64_t>(*n);
  }
  if (kind == 0) {
    ReleaseGzipReader(std::move(d));
  } else if (kind == 1) {
    ReleaseFlateReader(std::move(d));
  } else {
    ReleaseBrotliReader(std::move(d));
  }
  if (err) return err;
  return total;
}

}  // namespace

std::unique_ptr<stackless::Writer> AcquireRealGzipWriter(io::Writer* target, int level) {
  return AcquireReal(GetPools().real_gzip, NormalizeCompressLevel(level), target, 0);
}
void ReleaseRealGzipWriter(std::unique_ptr<stackless::Writer> w, int level) {
  ReleaseInto(GetPools().real_gzip, NormalizeCompressLevel(level), std::move(w));
}
std::unique_ptr<stackless::Writer> AcquireRealDeflateWriter(io::Writer* target, int level) {
  return AcquireReal(GetPools().real_deflate, NormalizeCompressLevel(level), target, 1);
}
void ReleaseRealDeflateWriter(std::unique_ptr<stackless::Writer> w, int level) {
  ReleaseInto(GetPools().real_deflate, NormalizeCompressLevel(level), std::move(w));
}
std::unique_ptr<stackless::Writer> AcquireRealBrotliWriter(io::Writer* target, int level) {
  return AcquireReal(GetPools().real_brotli, NormalizeBrotliCompressLevel(level), target, 2);
}
void ReleaseRealBrotliWriter(std::unique_ptr<stackless::Writer> w, int level) {
  ReleaseInto(GetPools().real_brotli, NormalizeBrotliCompressLevel(level), std::move(w));
}

std::unique_ptr<stackless::Writer> AcquireStacklessGzipWriter(io::Writer* target, int level) {
  int index = NormalizeCompressLevel(level);
  if (std::optional<std::unique_ptr<stackless::Writer>> w =
          GetPools().stackless_gzip[index].Take()) {
    (*w)->Reset(target);
    return std::move(*w);
  }
  return stackless::NewWriter(target, [index](io::Writer* staging) {
    return AcquireRealGzipWriter(staging, LevelFromIndex(index));
  });
}
void ReleaseStacklessGzipWriter(std::unique_ptr<stackless::Writer> w, int level) {
  ReleaseInto(GetPools().stackless_gzip, NormalizeCompressLevel(level), std::move(w));
}
std::unique_ptr<stackless::Writer> AcquireStacklessDeflateWriter(io::Writer* target, int level) {
  int index = NormalizeCompressLevel(level);
  if (std::optional<std::unique_ptr<stackless::Writer>> w =
          GetPools().stackless_deflate[index].Take()) {
    (*w)->Reset(target);
    return std::move(*w);
  }
  return stackless::NewWriter(target, [index](io::Writer* staging) {
    return AcquireRealDeflateWriter(staging, LevelFromIndex(index));
  });
}
void ReleaseStacklessDeflateWriter(std::unique_ptr<stackless::Writer> w, int level) {
  ReleaseInto(GetPools().stackless_deflate, NormalizeCompressLevel(level), std::move(w));
}

std::unique_ptr<Decoder> AcquireGzipReader(io::Reader* src) {
  std::unique_ptr<Decoder> d =
      GetPools().gzip_readers.TakeOr([] { return std::make_unique<ZlibReader>(true); });
  d->Reset(src);
  return d;
}
void ReleaseGzipReader(std::unique_ptr<Decoder> d) {
  GiveIdle(GetPools().gzip_readers, std::move(d));
}
std::unique_ptr<Decoder> AcquireFlateReader(io::Reader* src) {
  std::unique_ptr<Decoder> d =
      GetPools().flate_readers.TakeOr([] { return std::make_unique<ZlibReader>(false); });
  d->Reset(src);
  return d;
}
void ReleaseFlateReader(std::unique_ptr<Decoder> d) {
  GiveIdle(GetPools().flate_readers, std::move(d));
}
std::unique_ptr<Decoder> AcquireBrotliReader(io::Reader* src) {
  std::unique_ptr<Decoder> d =
      GetPools().brotli_readers.TakeOr([] { return std::make_unique<BrotliReader>(); });
  d->Reset(src);
  return d;
}
void ReleaseBrotliReader(std::unique_ptr<Decoder> d) {
  GiveIdle(GetPools().brotli_readers, std::move(d));
}

Result<size_t> WriteGzipLevel(io::Writer& w, std::string_view p, int level) {
  return WriteCompressed(w, p, level, true);
}
Result<size_t> WriteDeflateLevel(io::Writer& w, std::string_view p, int level) {
  return WriteCompressed(w, p, level, false);
}

void AppendGzipBytesLevel(std::string& dst, std::string_view src, int level) {
  ByteSliceWriter w(&dst);
  (void)WriteGzipLevel(w, src, level);
}
void AppendDeflateBytesLevel(std::string& dst, std::string_view src, int level) {
  ByteSliceWriter w(&dst);
  (void)WriteDeflateLevel(w, src, level);
}

Result<int64_t> WriteGunzip(io::Writer& w, std::string_view p) { return Decode(w, p, 0); }
Result<int64_t> WriteInflate(io::Writer& w, std::string_view p) { return Decode(w, p, 1); }
Result<int64_t> WriteUnbrotli(io::Writer& w, std::string_view p) { return Decode(w, p, 2); }

Error AppendGunzipBytes(std::string& dst, std::string_view src) {
  ByteSliceWriter w(&dst);
  Result<int64_t> r = WriteGunzip(w, src);
  return r ? Error() : r.error();
}

}  // namespace qx::http

namespace qx::http::detail {

namespace {
// Appends to a string, refusing to pass a byte limit.
class LimitedStringWriter final : public io::Writer {
 public:
  LimitedStringWriter(std::string* out, int64_t limit) : out_(out), limit_(limit) {}
  using io::Writer::Write;
  Result<size_t> Write(std::span<const char> p) override {
    if (limit_ > 0 && static_cast<int64_t>(out_->size() + p.size()) > limit_) {
      return kErrBodyTooLarge;
    }
    out_->append(p.data(), p.size());
    return p.size();
  }

 private:
  std::string* out_;
  int64_t limit_;
};
}  // namespace

Error DecodeBody(Coding coding, std::string_view src, int64_t limit, std::string& out) {
  out.clear();
  LimitedStringWriter w(&out, limit);
  Result<int64_t> n = coding == Coding::kGzip      ? WriteGunzip(w, src)
                      : coding == Coding::kDeflate ? WriteInflate(w, src)
                                                   : WriteUnbrotli(w, src);
  if (!n) {
    out.clear();
    return n.error();
  }
  return Error();
}

Result<std::string> DecodedBody(Coding coding, std::string_view src, int64_t limit) {
  std::string out;
  if (Error err = DecodeBody(coding, src, limit, out)) return err;
  return out;
}

Result<std::string> UncompressedBody(std::string_view ce, FunctionRef<std::string_view()> body,
                                     int64_t limit) {
  if (ce.empty()) return std::string(body());
  if (ce == "br") return DecodedBody(Coding::kBrotli, body(), limit);
  if (ce == kValueGzip) return DecodedBody(Coding::kGzip, body(), limit);
  if (ce == kValueDeflate) return DecodedBody(Coding::kDeflate, body(), limit);
  return kErrUnsupportedContentEncoding;
}

}  // namespace qx::http::detail
