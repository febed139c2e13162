// Set-Cookie texts and Cookie header values. A Set-Cookie text that parses writes a text that
// parses to a cookie writing the same text again; a Cookie value split into pairs writes a
// value that splits into the same pairs.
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

  // A Cookie value split into pairs writes a value that splits into the same pairs.
  http::KVList list;
  http::ParseRequestCookies(list, text);
  std::string value;
  http::AppendRequestCookieBytes(value, list);
  http::KVList again;
  http::ParseRequestCookies(again, value);
  QX_FUZZ_CHECK(again.size() == list.size(), "the written Cookie value holds other pairs");
  for (size_t i = 0; i < list.size(); ++i) {
    QX_FUZZ_CHECK_EQ(again[i].key, list[i].key, "a Cookie name changed when written");
    QX_FUZZ_CHECK_EQ(again[i].value, list[i].value, "a Cookie value changed when written");
  }
  return 0;
}
