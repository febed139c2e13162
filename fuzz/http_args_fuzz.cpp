// Query strings and form bodies: what Args writes parses back to the same pairs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/lib/http/args.h"
#include "fuzz/check.h"

namespace {

std::vector<std::pair<std::string, std::string>> Pairs(const qx::http::Args& a) {
  std::vector<std::pair<std::string, std::string>> out;
  a.VisitAll([&](std::string_view k, std::string_view v) { out.emplace_back(k, v); });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  http::Args args;
  args.Parse(fuzz::AsText(data, size));
  (void)args.GetUintOrZero("a");
  (void)args.GetUfloatOrZero("b");
  std::string written(args.QueryString());

  http::Args again;
  again.Parse(written);
  QX_FUZZ_CHECK(Pairs(again) == Pairs(args), "the pairs changed through the query string");
  return 0;
}
