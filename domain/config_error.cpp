#include "domain/config_error.h"

#include "framework/core/global/registry.h"
#include "platform/log/log.h"

namespace qx::domain {

void OnConfigError(const Error& err) {
  if (global::Env()->GetSystemConfig()->configs.panic_on_config_error) throw Panic(err);
  log::Errorf("%v", err);
}

int RequestFileError(const Error& err) {
  OnConfigError(err);
  return 1;
}

}  // namespace qx::domain
