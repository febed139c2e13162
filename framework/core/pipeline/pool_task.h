// Task: the unit of work a pool runs, and the worker object that runs it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/runtime/chan.h"
#include "platform/runtime/time.h"
#include "platform/value/value.h"

namespace qx::pipeline {

class Context;  // the pipeline run a task belongs to (context.h)

using Handler = std::function<void(const std::shared_ptr<pipeline::Context>&,
                                   const std::vector<value::Value>&)>;

struct Task {
  pipeline::Handler Handler;
  std::vector<value::Value> Params;
  std::shared_ptr<pipeline::Context> Context;  // may be null
};

class Pool;

namespace detail {

// One worker: a task of its own that takes Tasks from `tasks` until it reads an empty entry.
struct Worker {
  explicit Worker(size_t queue_capacity) : tasks(queue_capacity) {}
  Pool* pool = nullptr;
  runtime::Chan<std::optional<Task>> tasks;
  runtime::Time recycle_time{};  // when it last went back to the idle workers

  // Tells the worker to stop once it has taken everything sent before.
  void Stop() { tasks.Send(std::nullopt); }
};

}  // namespace detail
}  // namespace qx::pipeline
