// Multipart forms. Input: the boundary line, then the body. A form that reads writes a body
// that reads back to the same values and files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/lib/http/compress.h"
#include "framework/lib/http/multipart.h"
#include "fuzz/check.h"
#include "platform/io/io.h"

namespace {

// Parts beyond this many bytes in all would go to temporary files; inputs stay below it.
constexpr int64_t kInMemory = 1 << 20;

// Line ends in names are written percent-encoded, so such names come back changed.
bool HasLineEnd(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool NamesHaveLineEnds(const qx::http::MultipartForm& f) {
  for (const auto& [k, v] : f.value) {
    if (HasLineEnd(k)) return true;
  }
  for (const auto& [k, files] : f.file) {
    if (HasLineEnd(k)) return true;
    for (const auto& file : files) {
      if (HasLineEnd(file.filename)) return true;
    }
  }
  return false;
}

bool SameForm(const qx::http::MultipartForm& a, const qx::http::MultipartForm& b) {
  if (a.value != b.value || a.file.size() != b.file.size()) return false;
  for (size_t i = 0; i < a.file.size(); ++i) {
    const auto& [ka, fa] = a.file[i];
    const auto& [kb, fb] = b.file[i];
    if (ka != kb || fa.size() != fb.size()) return false;
    for (size_t j = 0; j < fa.size(); ++j) {
      if (fa[j].filename != fb[j].filename || fa[j].content != fb[j].content) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  std::string_view in = fuzz::AsText(data, size);
  std::string_view boundary = fuzz::TakeLine(in);
  // The reader takes any boundary; only one the writer accepts can make the round trip.
  std::string probe;
  http::ByteSliceWriter probe_sink(&probe);
  if (boundary.empty() || http::WriteMultipartForm(probe_sink, {}, boundary)) return 0;
  io::StringReader src(in);
  Result<http::MultipartForm> form =
      http::ReadMultipartForm(src, boundary, static_cast<int64_t>(in.size()), kInMemory);
  if (!form.has_value()) return 0;

  std::string written;
  http::ByteSliceWriter sink(&written);
  QX_FUZZ_CHECK(!http::WriteMultipartForm(sink, *form, boundary), "the form does not write");
  io::StringReader back_src(written);
  Result<http::MultipartForm> back =
      http::ReadMultipartForm(back_src, boundary, static_cast<int64_t>(written.size()), kInMemory);
  QX_FUZZ_CHECK(back.has_value(), "the written form does not read back");
  QX_FUZZ_CHECK(NamesHaveLineEnds(*form) || SameForm(*form, *back),
                "the form changed through writing");
  form->RemoveAll();
  back->RemoveAll();
  return 0;
}
