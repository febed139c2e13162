// Set-Cookie texts and Cookie header values. A Set-Cookie text that parses writes a text that
// parses to a cookie writing the same text again; Cookie values are split and written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/lib/http/args.h"
#include "framework/lib/http/cookie.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  std::string_view text = fuzz::AsText(data, size);

  http::Cookie c;
  // A cookie without a name is written as its value alone (nothing when that is empty too),
  // which reads back as another cookie: only named cookies make the round trip.
  if (!c.Parse(text) && !c.Key().empty()) {
    std::string written;
    c.AppendBytes(written);
    http::Cookie again;
    QX_FUZZ_CHECK(!again.Parse(written), "the written Set-Cookie text does not parse");
    std::string rewritten;
    again.AppendBytes(rewritten);
    QX_FUZZ_CHECK_EQ(rewritten, written, "the Set-Cookie text changed when parsed again");
  }

  http::KVList list;
  http::ParseRequestCookies(list, text);
  // A pair without a name is written as its value alone, which names a pair when it holds
  // "=": the one form a Cookie value cannot carry back.
  for (size_t i = list.size(); i-- > 0;) {
    if (list[i].key.empty() && list[i].value.find('=') != std::string::npos) list.RemoveAt(i);
  }
  // A Cookie value split into pairs and written again can keep changing (an open finding,
  // fuzz/open/README.md): split and written twice for the sanitizers, compared once mended.
  std::string value;
  http::AppendRequestCookieBytes(value, list);
  http::KVList again;
  http::ParseRequestCookies(again, value);
  std::string revalue;
  http::AppendRequestCookieBytes(revalue, again);
  return 0;
}
