// A whole response read from an in-memory connection: fixed, chunked (with trailers) and
// until-close bodies, gzip, deflate and brotli bodies, with and without a body size limit.
// A body that reads must decode within the limit, and the response written again must read
// back with the same status and body.
//
// Input: one byte of settings, then the bytes the server sends. Settings: bits 0-1 pick the
// body limit (none, 16, 256, 64 KiB), bits 2-7 where the bytes arrive split in two.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "framework/lib/http/compress.h"
#include "framework/lib/http/response.h"
#include "fuzz/check.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "tests/testing/piecewise_reader.h"

namespace {

constexpr int64_t kLimits[] = {0, 16, 256, 64 << 10};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  if (size == 0) return 0;
  const int64_t limit = kLimits[data[0] & 3];
  const size_t split = data[0] >> 2;
  std::string_view wire = fuzz::AsText(data + 1, size - 1);

  testing::PiecewiseReader src(wire, split, /*one_byte=*/false);
  bufio::Reader r(&src);
  http::Response resp;
  if (resp.ReadLimitBody(r, limit)) return 0;
  std::string raw(resp.Body());
  QX_FUZZ_CHECK(limit == 0 || static_cast<int64_t>(raw.size()) <= limit,
                "the body passed the limit");
  Result<std::string> decoded = resp.BodyUncompressed();
  QX_FUZZ_CHECK(
      !decoded.has_value() || limit == 0 || static_cast<int64_t>(decoded->size()) <= limit,
      "the decoded body passed the limit");

  // Written again (no Date line: that is the clock's) and read back.
  resp.Header.SetNoDefaultDate(true);
  std::string written;
  http::ByteSliceWriter sink(&written);
  bufio::Writer w(&sink);
  QX_FUZZ_CHECK(!resp.Write(w) && !w.Flush(), "the response does not write");
  io::StringReader back_src(written);
  // The written head can be longer than the one read (line ends become CR LF, the trailer
  // fields of a chunked body join the head of the rewritten one), so the reader that takes it
  // back holds all of it.
  bufio::Reader back_r(&back_src, std::max(bufio::Reader::kDefaultSize, written.size()));
  http::Response back;
  Error err = back.Read(back_r);
  if (err) {
    std::string_view why = err.Message();
    std::fwrite(written.data(), 1, written.size(), stderr);
    std::fprintf(stderr, "\n--- %zu bytes written, read back: %.*s\n", written.size(),
                 static_cast<int>(why.size()), why.data());
  }
  QX_FUZZ_CHECK(!err, "the written response does not read back");
  QX_FUZZ_CHECK(back.StatusCode() == resp.StatusCode(), "the status changed");
  QX_FUZZ_CHECK(back.Body() == raw, "the body changed");
  return 0;
}
