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

using qx::conftree::parse::Any;

// The plain form with its keys written as the tree reads names: a name in matching quotes
// stands for the text inside them, so a key that is itself in quotes gets one more pair.
Any AsNames(const Any& v) {
  if (const qx::conftree::parse::AnyMap* m = v.AsMap()) {
    qx::conftree::parse::AnyMap out;
    for (const auto& [key, value] : *m) {
      const bool quoted = key.size() > 1 && (key.front() == '\'' || key.front() == '"') &&
                          key.back() == key.front();
      out.Set(quoted ? "'" + key + "'" : key, AsNames(value));
    }
    return Any(std::move(out));
  }
  if (const qx::conftree::parse::AnyList* l = v.AsList()) {
    qx::conftree::parse::AnyList out;
    out.reserve(l->size());
    for (const Any& e : *l) out.push_back(AsNames(e));
    return Any(std::move(out));
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::conftree;
  qx::Result<ConfigPtr> tree = yaml::NewConfig(qx::fuzz::AsText(data, size), {PathSep(".")});
  if (!tree.has_value()) return 0;
  qx::Result<parse::Any> plain = (*tree)->Reify({PathSep(".")});
  if (!plain.has_value()) return 0;
  // Rebuilt without a separator: a key that held one (quoted in the document) is one part.
  // Keys in quotes are quoted once more (AsNames).
  qx::Result<ConfigPtr> again = NewFrom(AsNames(*plain));
  QX_FUZZ_CHECK(again.has_value(), "the tree's plain form does not build a tree");
  qx::Result<parse::Any> plain_again = (*again)->Reify();
  QX_FUZZ_CHECK(plain_again.has_value(), "the rebuilt tree does not read");
  QX_FUZZ_CHECK_EQ(plain_again->DebugString(), plain->DebugString(),
                   "the tree's plain form changed through a tree");
  return 0;
}
