// The tagged-pool registry and the process-wide pool.
//
// Process-wide state of this package, all of it here and in pool_registry.cpp:
// - the tagged-pool registry: tag -> pool, behind one mutex; a pool that has gone is skipped.
// - the process-wide pool, made by the package's start-up (InitPackage, init.h).
#pragma once

#include <memory>
#include <string>

#include "framework/core/pipeline/pool.h"
#include "platform/value/value.h"

namespace qx::pipeline {

// The capacity of the process-wide pool.
inline constexpr int kDefaultPoolSize = 2147483647;

// Stores pool under tag (a later registration under the same tag replaces it). The registry
// does not keep the pool alive.
void RegisterTaggedPool(std::string tag, std::weak_ptr<Pool> pool);

// {tag: {"running", "capacity", "blocking"}} over the registered pools, read without their
// locks; an empty map when no pool is registered.
value::Value GetPoolStats();

// Makes the process-wide pool (kDefaultPoolSize workers, default options) unless it exists.
// Call from a task: the pool's purge task, which wakes once a second, belongs to that Run and
// is unwound when the Run ends, so it never keeps the process from ending.
void StartDefaultPool();
// The process-wide pool; null before StartDefaultPool.
std::shared_ptr<Pool> DefaultPool();

}  // namespace qx::pipeline
