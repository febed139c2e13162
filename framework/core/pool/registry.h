// The tagged-pool registry and the process-wide pool.
//
// Process-wide state of this package, all of it here and in registry.cpp:
// - the tagged-pool registry: tag -> pool, behind one mutex; a pool that has gone is skipped.
// - the default pool, made on the first call of Default().
#pragma once

#include <memory>
#include <string>

#include "framework/core/pool/pool.h"
#include "platform/value/value.h"

namespace qx::pool {

// The capacity of the process-wide pool.
inline constexpr int kDefaultPoolSize = 2147483647;

// Stores pool under tag (a later registration under the same tag replaces it). The registry
// does not keep the pool alive.
void RegisterTaggedPool(std::string tag, std::weak_ptr<Pool> pool);

// {tag: {"running", "capacity", "blocking"}} over the registered pools, read without their
// locks; an empty map when no pool is registered.
value::Value GetPoolStats();

// The process-wide pool (kDefaultPoolSize workers, default options), made on the first call,
// which must come from a task: its purge task belongs to the Run that makes it.
std::shared_ptr<Pool> Default();

}  // namespace qx::pool
