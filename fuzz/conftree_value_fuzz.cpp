// The value parser, and "$[[...]]" texts in a tree. Input: one byte of parse settings (bits
// 0-5: Array, Object, StringDQuote, StringSQuote, IgnoreCommas, TrimSpace), then the text.
// The text is typed by the value parser, then stored in a tree built with reference
// expansion beside a few fields it may refer to (and itself), and the tree is read whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/options.h"
#include "framework/lib/conftree/parse/parse.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::conftree;
  if (size == 0) return 0;
  const uint8_t b = data[0];
  const parse::Config cfg{.Array = (b & 1) != 0,
                          .Object = (b & 2) != 0,
                          .StringDQuote = (b & 4) != 0,
                          .StringSQuote = (b & 8) != 0,
                          .IgnoreCommas = (b & 16) != 0,
                          .TrimSpace = (b & 32) != 0};
  std::string_view text = qx::fuzz::AsText(data + 1, size - 1);
  (void)parse::ValueWithConfig(text, cfg);

  using parse::Any;
  qx::Result<ConfigPtr> tree =
      NewFrom(Any::Map({{"f", text},
                        {"x", Any::Map({{"y", "1"}, {"z", Any::List({"a", "[b]", "{c: d}"})}})},
                        {"g", "$[[x.y]]-$[[f]]"}}),
              {PathSep("."), WithVarExp(), WithResolveNOOP(), DefaultParseConfig(cfg)});
  if (!tree.has_value()) return 0;
  (void)(*tree)->Reify({PathSep(".")});
  return 0;
}
