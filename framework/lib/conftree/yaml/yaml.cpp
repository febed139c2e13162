#include "framework/lib/conftree/yaml/yaml.h"

#include <algorithm>
#include <string>
#include <utility>

#include "framework/core/util/files.h"
#include "framework/lib/conftree/path.h"
#include "framework/lib/conftree/yaml/decode.h"

namespace qx::conftree::yaml {

Result<ConfigPtr> NewConfig(std::string_view yaml, const OptionList& opts) {
  QX_ASSIGN_OR_RETURN(parse::Any value, Decode(yaml));
  // A text may pad lists in proportion to its size (path.h).
  const int64_t limit = std::max(detail::kMaxListPadding,
                                 detail::kListPaddingPerByte * static_cast<int64_t>(yaml.size()));
  OptionList all = opts;
  all.push_back([limit](Options& o) { o.list_padding_limit = limit; });
  // The decoded value is taken apart as the tree is built: both are never held whole.
  return NewFrom(std::move(value), all);
}

Result<ConfigPtr> NewConfigWithFile(std::string_view path, const OptionList& opts) {
  QX_ASSIGN_OR_RETURN(std::string text, util::FileGetContent(path));
  OptionList all;
  all.reserve(opts.size() + 1);
  all.push_back(MetaData(std::string(path)));
  all.insert(all.end(), opts.begin(), opts.end());
  return NewConfig(text, all);
}

}  // namespace qx::conftree::yaml
