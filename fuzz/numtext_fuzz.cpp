// Number and duration texts: the tree's parsers, and the YAML resolver that reads numbers
// through them. Input: the text. Checks: an integer the tree reads (a text without "_") is the
// integer the resolver gives; a duration that parses formats to a text that parses back to
// it; a float the tree reads formats to a text that reads back to the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/lib/conftree/duration.h"
#include "framework/lib/conftree/parse/numtext.h"
#include "framework/lib/conftree/yaml/resolve.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::conftree;
  const std::string_view text = qx::fuzz::AsText(data, size);
  const bool plain = text.find('_') == std::string_view::npos;

  qx::Result<int64_t> i = parse::ParseInt(text);
  qx::Result<uint64_t> u = parse::ParseUint(text);
  if (i && u) QX_FUZZ_CHECK(*i >= 0 && static_cast<uint64_t>(*i) == *u, "int and uint differ");
  const yaml::Resolved r = yaml::Resolve("", text);
  if (i && plain) {
    QX_FUZZ_CHECK(r.tag == yaml::kIntTag && r.value == parse::Any(*i),
                  "the resolver reads another integer");
  } else if (u && plain) {
    QX_FUZZ_CHECK(r.tag == yaml::kIntTag && r.value == parse::Any(*u),
                  "the resolver reads another unsigned integer");
  }

  if (qx::Result<double> f = parse::ParseFloat(text); f && !std::isnan(*f)) {
    qx::Result<double> back = parse::ParseFloat(parse::FormatFloat(*f));
    QX_FUZZ_CHECK(back && *back == *f, "a float does not read back from its text");
  }

  if (qx::Result<Duration> d = ParseDuration(text)) {
    const std::string shown = FormatDuration(*d);
    qx::Result<Duration> back = ParseDuration(shown);
    QX_FUZZ_CHECK(back && *back == *d, "a duration does not read back from its text");
  }
  return 0;
}
