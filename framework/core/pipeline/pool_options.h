// Options of a worker pool, set by option functions applied in order to a fresh Options.
//
//   auto pool = pipeline::NewPool(8, {pipeline::WithNonblocking(true),
//                                 pipeline::WithExpiryDuration(std::chrono::seconds(10))});
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/format/format.h"
#include "platform/runtime/time.h"

namespace qx::pipeline {

// Where worker failures are written.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Printf(std::string_view format, std::span<const format::Arg> args) = 0;
};

// Writes to standard error, each line prefixed with the local "YYYY/MM/DD hh:mm:ss ".
std::shared_ptr<Logger> DefaultLogger();

struct Options {
  // How long a worker may stay idle, and the purge interval. 0 means 1 s; negative is an error.
  runtime::Duration ExpiryDuration{};
  // Keep idle workers in a fixed ring of `size` slots instead of a growable stack.
  bool PreAlloc = false;
  // Most callers that may wait for a worker at once; 0 means no limit.
  int MaxBlockingTasks = 0;
  // Never wait for a worker: a submit with none free fails with kErrPoolOverload.
  bool Nonblocking = false;
  // Receives a failure raised by a task; without one the failure is logged through Logger.
  std::function<void(const std::exception&)> PanicHandler;
  std::shared_ptr<pipeline::Logger> Logger;  // null: DefaultLogger()
};

using Option = std::function<void(Options&)>;

Option WithOptions(Options options);
Option WithExpiryDuration(runtime::Duration d);
Option WithPreAlloc(bool on);
Option WithMaxBlockingTasks(int n);
Option WithNonblocking(bool on);
Option WithPanicHandler(std::function<void(const std::exception&)> handler);
Option WithLogger(std::shared_ptr<Logger> logger);

}  // namespace qx::pipeline
