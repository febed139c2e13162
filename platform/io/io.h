// Byte streams: the reader and writer interfaces that connections, pipes, buffered I/O and
// body coders share.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/result.h"

namespace qx::io {

// End of the stream: Read has nothing more to give.
extern const Error kEOF;
// The stream ended in the middle of something that needed more bytes.
extern const Error kErrUnexpectedEOF;
// A writer accepted fewer bytes than it was given without saying why.
extern const Error kErrShortWrite;

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes into buf. Returns the number read (at least 1 when buf is
  // not empty), or an error: kEOF at the end of the stream. Bytes read before a failure are
  // returned first; the failure comes with the next call.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data, or fails. Returns data.size() on success.
  virtual Result<size_t> Write(std::span<const char> data) = 0;
  Result<size_t> Write(std::string_view s) {
    return Write(std::span<const char>(s.data(), s.size()));
  }
  // Exact matches for the common text types, which would otherwise be ambiguous between the two
  // forms above.
  Result<size_t> Write(const std::string& s) { return Write(std::string_view(s)); }
  Result<size_t> Write(const char* s) { return Write(std::string_view(s)); }
};

// Reads exactly buf.size() bytes: kEOF when nothing was read, kErrUnexpectedEOF when the
// stream ended part way.
Error ReadFull(Reader& r, std::span<char> buf);

// Reads from a fixed text; for tests and in-memory bodies.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string_view s) : s_(s) {}
  Result<size_t> Read(std::span<char> buf) override;
  void Reset(std::string_view s) { s_ = s; }

 private:
  std::string_view s_;
};

}  // namespace qx::io
