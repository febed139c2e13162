// Reader: the streaming decoder of deflate data in the gzip and zlib formats, over zlib's
// inflate. The one decoder of these formats in the code base: the HTTP library's body coding
// and the simple HTTP client both read through it, each giving the failures its own texts.
//
//   Result<std::unique_ptr<flate::Reader>> r = flate::Reader::New(flate::Format::kGzip);
//   (*r)->Reset(&compressed);           // any io::Reader
//   Result<size_t> n = (*r)->Read(buf);  // decoded bytes, then io::kEOF
//
// - gzip: one member or several in a row make one output; bytes after a member start a new
//   member, so trailing bytes that are not one fail as a bad header. zlib: one stream; bytes
//   after its end are not decoded.
// - Errors of Read: io::kEOF after the end of the data; kErrNoInput when the source ends before
//   giving any byte; io::kErrUnexpectedEOF when the input ends inside a stream; a DataError when
//   the data is wrong; the source's own error as it stands. Any but the source's error is kept:
//   every later Read returns it again, until Reset. Bytes decoded before a failure are
//   returned first.
// - Output is not bounded here: a caller that must resist a small input inflating into a huge
//   output bounds what it accepts.
// - A Reader serves one stream at a time and is not shared between tasks; Reset makes it ready
//   for the next stream with the same buffers (what pooling callers rely on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/io/io.h"

struct z_stream_s;

namespace qx::util::flate {

enum class Format { kGzip, kZlib };

// What is wrong with compressed data.
enum class Fault {
  kHeader,    // a header that is not one of the format (or one needing a preset dictionary)
  kChecksum,  // the data decoded, but its checksum or length does not match
  kCorrupt,   // anything else: a bad block, a distance too far back, ...
};

// Compressed data that cannot be decoded. Its text is zlib's reason ("incorrect header check",
// "invalid block type", ...), or "error" when zlib gives none.
class DataError final : public ErrorInfo {
 public:
  DataError(Fault fault, std::string reason)
      : ErrorInfo(std::move(reason), nullptr, std::nullopt), fault_(fault) {}
  Fault fault() const { return fault_; }

 private:
  Fault fault_;
};

// "flate: cannot start the decoder": zlib could not make a decoder (no memory).
extern const Error kErrCannotStart;
// "flate: no input": the source ended before its first byte.
extern const Error kErrNoInput;

class Reader final : public io::Reader {
 public:
  static Result<std::unique_ptr<Reader>> New(Format format);
  ~Reader() override;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Starts decoding a new input from src, which must outlive the reading.
  void Reset(io::Reader* src);
  Result<size_t> Read(std::span<char> buf) override;

 private:
  Reader(Format format, std::unique_ptr<z_stream_s> zs);
  Error Fill();
  Error Fail(int ret);

  static constexpr size_t kInputSize = 4096;

  Format format_;
  std::unique_ptr<z_stream_s> zs_;
  std::unique_ptr<char[]> in_;
  io::Reader* src_ = nullptr;
  bool src_eof_ = false;
  bool done_ = false;
  Error err_;
  bool started_ = false;  // a byte of input has been decoded since Reset
};

}  // namespace qx::util::flate
