#include "framework/core/pipeline/init.h"

#include <mutex>

#include "framework/core/pipeline/pool_registry.h"
#include "framework/core/pipeline/record_codec.h"

namespace qx::pipeline {

void InitPackage() {
  static std::once_flag once;
  std::call_once(once, [] {
    MustRegisterRecordCodec(NewOtelCodec());
    StartDefaultPool();
  });
}

}  // namespace qx::pipeline
