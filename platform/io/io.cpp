#include "platform/io/io.h"

#include <algorithm>
#include <cstring>

namespace qx::io {

const Error kEOF = NewError("EOF");
const Error kErrUnexpectedEOF = NewError("unexpected EOF");
const Error kErrShortWrite = NewError("short write");

Error ReadFull(Reader& r, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    Result<size_t> n = r.Read(buf.subspan(got));
    if (!n) {
      if (n.error() == kEOF) return got == 0 ? kEOF : kErrUnexpectedEOF;
      return n.error();
    }
    got += *n;
  }
  return Error();
}

Result<size_t> StringReader::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  if (s_.empty()) return kEOF;
  size_t n = std::min(buf.size(), s_.size());
  std::memcpy(buf.data(), s_.data(), n);
  s_.remove_prefix(n);
  return n;
}

}  // namespace qx::io
