// A condition configuration built and checked against a JSON document. Input: the
// configuration as JSON on the first line, then the document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/core/conditions/build.h"
#include "framework/core/conditions/config.h"
#include "framework/core/util/mapstr.h"
#include "fuzz/check.h"
#include "platform/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  std::string_view in = fuzz::AsText(data, size);
  std::string_view config_text = fuzz::TakeLine(in);
  Result<value::Value> plain = json::Read(config_text, {.exact_integers = true});
  if (!plain.has_value()) return 0;
  Result<conditions::Config> config = conditions::Config::FromValue(*plain);
  if (!config.has_value()) return 0;
  (void)config->ToJSON();
  Result<conditions::ConditionPtr> cond = conditions::NewCondition(&*config);
  if (!cond.has_value() || *cond == nullptr) return 0;
  (void)(*cond)->String();
  Result<util::MapStr> doc = util::MapStr::FromJSON(in);
  if (!doc.has_value()) return 0;
  bool first = (*cond)->Check(*doc);
  QX_FUZZ_CHECK((*cond)->Check(*doc) == first, "checking the same document twice differs");
  return 0;
}
