#include "framework/core/util/flate/inflate.h"

#include <zlib.h>

#include <string_view>

namespace qx::util::flate {

const Error kErrCannotStart = NewError("flate: cannot start the decoder");
const Error kErrNoInput = NewError("flate: no input");

Result<std::unique_ptr<Reader>> Reader::New(Format format) {
  auto zs = std::make_unique<z_stream_s>();
  // Window bits 15, plus 16 for the gzip wrapper.
  if (inflateInit2(zs.get(), format == Format::kGzip ? 15 + 16 : 15) != Z_OK) {
    return kErrCannotStart;
  }
  return std::unique_ptr<Reader>(new Reader(format, std::move(zs)));
}

Reader::Reader(Format format, std::unique_ptr<z_stream_s> zs)
    : format_(format), zs_(std::move(zs)), in_(new char[kInputSize]) {}

Reader::~Reader() { inflateEnd(zs_.get()); }

void Reader::Reset(io::Reader* src) {
  inflateReset(zs_.get());
  zs_->avail_in = 0;
  src_ = src;
  src_eof_ = false;
  done_ = false;
  err_ = Error();
  started_ = false;
}

Result<size_t> Reader::Read(std::span<char> buf) {
  if (err_) return err_;
  if (done_) return io::kEOF;
  if (buf.empty()) return size_t{0};
  z_stream& zs = *zs_;
  for (;;) {
    if (zs.avail_in == 0 && !src_eof_) QX_RETURN_IF_ERROR(Fill());
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    const uInt before = zs.avail_in;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    if (zs.avail_in != before) started_ = true;
    const size_t got = buf.size() - zs.avail_out;
    if (ret == Z_STREAM_END) {
      if (format_ == Format::kGzip) {
        // Whether another member follows is known only from more input; bytes already
        // decoded go out first, so a source that fails now cannot take them along.
        if (zs.avail_in == 0 && !src_eof_) {
          if (got > 0) return got;
          QX_RETURN_IF_ERROR(Fill());
        }
        if (zs.avail_in > 0) {
          Bytef* next = zs.next_in;
          const uInt avail = zs.avail_in;
          inflateReset(&zs);
          zs.next_in = next;
          zs.avail_in = avail;
          if (got > 0) return got;
          continue;
        }
      }
      done_ = true;
      if (got > 0) return got;
      return io::kEOF;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      err_ = Fail(ret);
      if (got > 0) return got;
      return err_;
    }
    if (got > 0) return got;
    if (zs.avail_in == 0 && src_eof_) {
      err_ = started_ ? io::kErrUnexpectedEOF : kErrNoInput;
      return err_;
    }
  }
}

Error Reader::Fill() {
  Result<size_t> n = src_->Read(std::span<char>(in_.get(), kInputSize));
  if (!n) {
    if (n.error() != io::kEOF) return n.error();
    src_eof_ = true;
    return Error();
  }
  zs_->next_in = reinterpret_cast<Bytef*>(in_.get());
  zs_->avail_in = static_cast<uInt>(*n);
  return Error();
}

Error Reader::Fail(int ret) {
  const std::string_view msg = zs_->msg != nullptr ? zs_->msg : "";
  Fault fault = Fault::kCorrupt;
  if (ret == Z_NEED_DICT || msg == "incorrect header check" ||
      msg == "unknown compression method" || msg == "invalid window size" ||
      msg == "unknown header flags set") {
    fault = Fault::kHeader;
  } else if (msg == "incorrect data check" || msg == "incorrect length check") {
    fault = Fault::kChecksum;
  }
  return Error(std::make_shared<DataError>(fault, msg.empty() ? "error" : std::string(msg)));
}

}  // namespace qx::util::flate
