// The YAML reader into a tree. A document that builds a tree reads whole, and its plain form
// builds a tree that reads back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/options.h"
#include "framework/lib/conftree/yaml/yaml.h"
#include "fuzz/check.h"

namespace {

// A mapping key that is a large number pads a list with nulls up to it, without a bound on
// the total: an open finding (fuzz/open/README.md), left out until it is mended.
bool HasLongNumber(std::string_view text) {
  size_t run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 4) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::conftree;
  if (HasLongNumber(qx::fuzz::AsText(data, size))) return 0;
  qx::Result<ConfigPtr> tree = yaml::NewConfig(qx::fuzz::AsText(data, size), {PathSep(".")});
  if (!tree.has_value()) return 0;
  qx::Result<parse::Any> plain = (*tree)->Reify({PathSep(".")});
  if (!plain.has_value()) return 0;
  // Rebuilt without a separator: a key that held one (quoted in the document) is one part.
  qx::Result<ConfigPtr> again = NewFrom(*plain);
  QX_FUZZ_CHECK(again.has_value(), "the tree's plain form does not build a tree");
  qx::Result<parse::Any> plain_again = (*again)->Reify();
  QX_FUZZ_CHECK(plain_again.has_value(), "the rebuilt tree does not read");
  QX_FUZZ_CHECK_EQ(plain_again->DebugString(), plain->DebugString(),
                   "the tree's plain form changed through a tree");
  return 0;
}
