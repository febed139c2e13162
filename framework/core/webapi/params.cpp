#include "framework/core/webapi/params.h"

#include "framework/core/errors/errors.h"
#include "platform/base/error.h"

namespace qx::webapi {

std::string Params::ByNameWithDefault(std::string_view name, std::string_view def) const {
  for (const Param& p : items_) {
    if (p.Key == name) return p.Value;
  }
  return std::string(def);
}

std::string Params::MustGetParameter(std::string_view name) const {
  std::string v = ByName(name);
  if (v.empty()) {
    qx::Error err = errors::Errorf("parameter [%v] was not set", name);
    throw Panic(err);
  }
  return v;
}

}  // namespace qx::webapi
