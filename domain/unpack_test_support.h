#pragma once
// What the domain tests share: a record unpacked from a YAML text, giving the error of the
// decode or of the unpack.

#include <string_view>

#include "framework/lib/conftree/unpack.h"
#include "framework/lib/conftree/yaml/yaml.h"
#include "platform/base/error.h"

namespace qx::domain {

template <class T>
Error UnpackYAML(std::string_view yaml, T* out) {
  Result<conftree::ConfigPtr> tree = conftree::yaml::NewConfig(yaml);
  if (!tree) return tree.error();
  return (*tree)->Unpack(out);
}

}  // namespace qx::domain
