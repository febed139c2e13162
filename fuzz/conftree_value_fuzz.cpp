// The value parser, and "$[[...]]" texts in a tree. Input: one byte of parse settings (bits
// 0-5: Array, Object, StringDQuote, StringSQuote, IgnoreCommas, TrimSpace; bit 6: nest, bit
// 7: long), with nest one more byte, the depth, then the text. The text is typed by the value
// parser, then stored in a tree built with reference expansion beside a few fields it may
// refer to (and itself), and the tree is read whole. Nest wraps the stored text in as many
// references, each the default of a missing name ("$[[zz:" ... "]]"), up to past the nesting
// bound (a crash or a stack overflow is a finding); long repeats the stored text to 64 KiB and
// more, so work out of proportion to the length shows as a timeout.
#include <cstddef>
#include <cstdint>
#include <string>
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
  size_t skip = 1;
  size_t depth = 0;
  if ((b & 64) != 0) {
    if (size < 2) return 0;
    depth = data[1];
    skip = 2;
  }
  std::string_view text = qx::fuzz::AsText(data + skip, size - skip);
  (void)parse::ValueWithConfig(text, cfg);

  std::string stored;
  for (size_t i = 0; i < depth; ++i) stored += "$[[zz:";
  stored += text;
  if ((b & 128) != 0 && !text.empty()) {
    while (stored.size() < (size_t{64} << 10)) stored += text;
  }
  for (size_t i = 0; i < depth; ++i) stored += "]]";

  using parse::Any;
  qx::Result<ConfigPtr> tree =
      NewFrom(Any::Map({{"f", stored},
                        {"x", Any::Map({{"y", "1"}, {"z", Any::List({"a", "[b]", "{c: d}"})}})},
                        {"g", "$[[x.y]]-$[[f]]"}}),
              {PathSep("."), WithVarExp(), WithResolveNOOP(), DefaultParseConfig(cfg)});
  if (!tree.has_value()) return 0;
  (void)(*tree)->Reify({PathSep(".")});
  return 0;
}
