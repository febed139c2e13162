// URI parse and write. Input: the host line (what stands in when the URI has none), then the
// URI text. A URI that parses writes a full URI that parses again to the same full URI, and
// its request URI parses again to the same request URI.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/lib/http/uri.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  std::string_view in = fuzz::AsText(data, size);
  std::string_view host = fuzz::TakeLine(in);
  http::URI u;
  if (u.Parse(host, in)) return 0;
  (void)u.QueryArgs();
  (void)u.LastPathSegment();
  std::string full(u.FullURI());
  std::string request(u.RequestURI());

  http::URI again;
  QX_FUZZ_CHECK(!again.Parse("", full), "the written URI does not parse");
  QX_FUZZ_CHECK(again.Host() == u.Host(), "the written URI's host changed when parsed again");
  QX_FUZZ_CHECK(again.FullURI() == full, "the written URI changed when parsed again");
  // The request URI with the host as the full URI writes it (escaped as the reader decodes).
  const size_t host_at = u.Scheme().size() + 3;
  const size_t tail = request.size() + (u.Hash().empty() ? 0 : u.Hash().size() + 1);
  std::string_view written_host =
      std::string_view(full).substr(host_at, full.size() - host_at - tail);
  http::URI req;
  QX_FUZZ_CHECK(!req.Parse(written_host, request), "the request URI does not parse");
  QX_FUZZ_CHECK(req.Host() == u.Host(), "the request URI's host changed when parsed again");
  QX_FUZZ_CHECK(req.RequestURI() == request, "the request URI changed when parsed again");
  return 0;
}
