// The process-wide state of package global, in one place.
#pragma once

#include <any>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "framework/core/env/env.h"
#include "framework/core/global/background.h"
#include "framework/core/global/callbacks.h"

namespace qx::global::detail {

struct State {
  // The key-value registry.
  std::shared_mutex registry_mu;
  std::map<std::string, std::any, std::less<>> registry;

  // The published Env, read without a lock; env_mu orders the first EmptyEnv.
  std::atomic<std::shared_ptr<env::Env>> env;
  std::mutex env_mu;

  // The callback lists.
  std::mutex callbacks_mu;
  std::vector<Callback> init_callbacks;
  std::vector<Callback> shutdown_callbacks;
  std::vector<Callback> before_setup;
  std::vector<Callback> after_setup;

  // The process's background jobs, counted from the process start.
  BackgroundJobs jobs;

  explicit State(runtime::Time process_start) : jobs(process_start) {}
};

// Made on first use; never destroyed (callbacks may run during static teardown).
State& GlobalState();

}  // namespace qx::global::detail
