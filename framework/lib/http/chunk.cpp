#include "framework/lib/http/chunk.h"

#include "framework/lib/http/conv.h"
#include "framework/lib/http/errors.h"
#include "platform/format/format.h"

namespace qx::http {

namespace {
const Error kErrChunkLineTooLong = NewError("chunk size line too long");
}  // namespace

Result<int64_t> ParseChunkSize(bufio::Reader& r) {
  QX_ASSIGN_OR_RETURN(int64_t size, ReadHexInt(r));
  for (size_t n = 0;; ++n) {
    if (n >= kMaxChunkSizeLine) return NewBrokenChunkError(kErrChunkLineTooLong);
    Result<char> c = r.ReadByte();
    if (!c) {
      return NewBrokenChunkError(
          format::Errorf("cannot read '\\r' char at the end of chunk size: %w", c.error()));
    }
    if (*c == '\r') break;
  }
  Result<char> lf = r.ReadByte();
  if (!lf) {
    return NewBrokenChunkError(
        format::Errorf("cannot read %q char at the end of chunk size: %w", "\n", lf.error()));
  }
  if (*lf != '\n') {
    return NewBrokenChunkError(format::Errorf(
        "unexpected char %q at the end of chunk size. Expected %q", std::string(1, *lf), "\n"));
  }
  return size;
}

}  // namespace qx::http
