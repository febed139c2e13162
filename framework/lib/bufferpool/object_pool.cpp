#include "framework/lib/bufferpool/object_pool.h"

#include <mutex>
#include <unordered_map>

namespace qx::bufferpool {
namespace {

struct ObjectRegistry {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<ObjectPoolBase>> pools;
};

ObjectRegistry& GetObjectRegistry() {
  static ObjectRegistry* r = new ObjectRegistry();
  return *r;
}

}  // namespace

void RegisterObjectPool(std::shared_ptr<ObjectPoolBase> pool) {
  ObjectRegistry& r = GetObjectRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::string tag = pool->tag();
  r.pools[tag] = std::move(pool);
}

}  // namespace qx::bufferpool
