// The regular-expression-to-matcher compiler against RE2 on the same text. Input: the pattern
// on the first line, then one text per line. Compile must accept exactly the patterns RE2
// accepts, and each matcher must answer as an unanchored RE2 search of its pattern for every
// text. The matcher's one documented difference (a trimmed ".*" also spans line feeds and
// bytes that are not UTF-8) is kept out: the texts are UTF-8 and hold no line feed.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/util/match/matcher.h"
#include "fuzz/check.h"
#include "platform/format/utf8.h"

namespace {

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = qx::format::DecodeRune(s, i, &r);
    if (n == 1 && r == qx::format::kRuneError) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  std::string_view in = fuzz::AsText(data, size);
  std::string_view pattern = fuzz::TakeLine(in);
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 ref(pattern, opts);
  Result<util::match::Matcher> m = util::match::Compile(pattern);
  QX_FUZZ_CHECK(m.has_value() == ref.ok(), "Compile and RE2 disagree on the pattern");
  if (!ref.ok()) return 0;
  for (bool more = true; more;) {
    more = !in.empty();
    std::string_view text = fuzz::TakeLine(in);
    if (!ValidUTF8(text)) continue;
    if (m->MatchString(text) != RE2::PartialMatch(text, ref)) {
      std::string what =
          "matcher " + m->String() + " and RE2 differ on '" + std::string(text) + "'";
      QX_FUZZ_CHECK(false, what.c_str());
    }
  }
  return 0;
}
