// `Meta`: where the values of a tree came from. One Meta is shared by every value made under
// one `MetaData` option; error messages show its source.
#pragma once

#include <memory>
#include <string>

namespace qx::conftree {

struct Meta {
  std::string Source;  // a file name, or empty
};

using MetaPtr = std::shared_ptr<const Meta>;

}  // namespace qx::conftree
