#include "framework/core/queue/callbacks.h"

#include "platform/base/error.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"

namespace qx::queue::detail {

void RunDetached(const char* what, std::function<void()> fn) {
  auto guarded = [what, fn = std::move(fn)] {
    if (log::DebugSwitch()) {
      fn();
      return;
    }
    try {
      fn();
    } catch (const Panic& p) {
      log::Errorf("%v: %v", what, p.message());
    }
  };
  if (runtime::Running()) {
    runtime::Spawn(std::move(guarded));
  } else {
    guarded();
  }
}

}  // namespace qx::queue::detail
