#include "framework/core/pool/registry.h"

#include <map>
#include <mutex>

#include "platform/base/error.h"

namespace qx::pool {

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

std::shared_ptr<Pool> Default() {
  static const std::shared_ptr<Pool> pool = [] {
    Result<std::shared_ptr<Pool>> made = NewPool(kDefaultPoolSize);
    if (!made) throw Panic(made.error());
    return *made;
  }();
  return pool;
}

}  // namespace qx::pool
