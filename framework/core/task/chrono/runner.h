// Runners: how the executor starts one run of a scheduled function.
//
// Contract:
//   - SimpleTaskRunner::Run starts a new runtime task that calls the function with the
//     background context (never cancelled); it must be called inside runtime::Run.
//   - While the debug switch (log::DebugSwitch) is off, a failure the function raises
//     (qx::Panic or another std::exception) is caught and its message logged at error level;
//     with the switch on it is not caught and ends the process as an unrecoverable error.
//   - Any number of tasks may call Run at once.
#pragma once

#include <memory>

#include "framework/core/task/scheduler.h"

namespace qx::task::chrono {

// The work of a schedule: a function of a context that returns nothing.
using Task = ScheduledFunc;

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void Run(Task task) = 0;
};

class SimpleTaskRunner final : public TaskRunner {
 public:
  void Run(Task task) override;
};

std::shared_ptr<TaskRunner> NewDefaultTaskRunner();
std::shared_ptr<TaskRunner> NewSimpleTaskRunner();

}  // namespace qx::task::chrono
