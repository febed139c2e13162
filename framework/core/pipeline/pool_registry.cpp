#include "framework/core/pipeline/pool_registry.h"

#include <map>
#include <mutex>

#include "platform/base/error.h"

namespace qx::pipeline {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<Pool>, std::less<>> pools;
};

Registry& Tagged() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterTaggedPool(std::string tag, std::weak_ptr<Pool> pool) {
  Registry& r = Tagged();
  std::lock_guard<std::mutex> lock(r.mu);
  r.pools[std::move(tag)] = std::move(pool);
}

value::Value GetPoolStats() {
  value::Map stats;
  Registry& r = Tagged();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const auto& [tag, weak] : r.pools) {
    std::shared_ptr<Pool> pool = weak.lock();
    if (!pool) continue;
    stats.Put(tag, value::Map{{"running", int64_t{pool->Running()}},
                              {"capacity", int64_t{pool->Cap()}},
                              {"blocking", int64_t{pool->Blocking()}}});
  }
  return stats;
}

namespace {

struct DefaultPoolState {
  std::mutex mu;
  std::shared_ptr<Pool> pool;
};

DefaultPoolState& TheDefaultPool() {
  static DefaultPoolState state;
  return state;
}

}  // namespace

void StartDefaultPool() {
  DefaultPoolState& s = TheDefaultPool();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.pool) return;
  Result<std::shared_ptr<Pool>> made = NewPool(kDefaultPoolSize);
  // Only a negative expiry or a bad pre-allocation fails, and the defaults have neither.
  if (!made) throw Panic(made.error());
  s.pool = std::move(*made);
}

std::shared_ptr<Pool> DefaultPool() {
  DefaultPoolState& s = TheDefaultPool();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.pool;
}

}  // namespace qx::pipeline
