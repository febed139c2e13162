#include "framework/core/logging/startup.h"

#include "framework/core/env/env.h"
#include "framework/core/logging/logger/set_logging.h"

namespace qx::logging {

void SetupStartupLogger() {
  env::EnvPtr e = env::EmptyEnv();
  config::LoggingConfig cfg = e->GetSystemConfig()->log;
  // File output is off here, so the node's log directory is not chosen (nor made) yet.
  logger::SetLogging(&cfg, e->GetAppLowercaseName(), "");
}

}  // namespace qx::logging
