#include "framework/core/task/chrono/runner.h"

#include <exception>
#include <utility>

#include "platform/log/log.h"
#include "platform/runtime/runtime.h"

namespace qx::task::chrono {

void SimpleTaskRunner::Run(Task task) {
  runtime::Spawn([task = std::move(task)] {
    if (log::DebugSwitch()) {
      task(Background());
      return;
    }
    try {
      task(Background());
    } catch (const std::exception& e) {
      // Only errors are caught: the runtime's unwinding of a task is no std::exception.
      log::Errorf("%s", e.what());
    }
  });
}

std::shared_ptr<TaskRunner> NewDefaultTaskRunner() { return NewSimpleTaskRunner(); }
std::shared_ptr<TaskRunner> NewSimpleTaskRunner() { return std::make_shared<SimpleTaskRunner>(); }

}  // namespace qx::task::chrono
