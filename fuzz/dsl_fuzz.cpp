// The DSL lexer, parser and compiler, built natively: any request file compiles to YAML that
// the configuration reader takes, or to a report of its errors. The one refusal the reader may
// give is a key that reads as a list position out of its range (below 0, or padding lists
// past the tree's budget): the compiler writes keys as they stand, and the tree's error names
// the key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "compiler/src/lib/process.h"
#include "framework/lib/conftree/errors.h"
#include "framework/lib/conftree/options.h"
#include "framework/lib/conftree/yaml/yaml.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::compiler::ProcessResult r = qx::compiler::Process(qx::fuzz::AsText(data, size));
  QX_FUZZ_CHECK(!r.text.empty() || !r.is_error, "an error without a report");
  if (r.is_error) return 0;
  using namespace qx::conftree;
  qx::Result<ConfigPtr> tree = yaml::NewConfig(r.text, {MetaData("quorlix-dsl"), PathSep(".")});
  if (!tree.has_value() && ReasonOf(tree.error()) == kErrOutOfRangeIndex) return 0;
  if (!tree.has_value()) {
    std::string_view why = tree.error().Message();
    std::fprintf(stderr, "%s\n---\n%.*s\n", r.text.c_str(), static_cast<int>(why.size()),
                 why.data());
  }
  QX_FUZZ_CHECK(tree.has_value(), "the compiled YAML does not read");
  return 0;
}
