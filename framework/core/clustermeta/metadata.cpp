#include "framework/core/clustermeta/metadata.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/log/log.h"

namespace qx::clustermeta {

namespace {

// Process-wide state of this package: the metadata cache.
struct Cache {
  std::shared_mutex mu;
  std::unordered_map<std::string, MetadataPtr> entries;
};

Cache& Global() {
  static Cache* c = new Cache();  // lives until the process ends
  return *c;
}

}  // namespace

MetadataPtr GetMetadata(std::string_view cluster_id) {
  if (cluster_id.empty()) throw Panic("cluster id is nil");
  Cache& c = Global();
  {
    std::shared_lock<std::shared_mutex> lock(c.mu);
    auto it = c.entries.find(std::string(cluster_id));
    if (it != c.entries.end()) return it->second;
  }
  log::Debugf("cluster metadata [%v] was not found", cluster_id);
  return MetadataPtr();
}

void SetMetadata(std::string_view cluster_id, MetadataPtr metadata) {
  Cache& c = Global();
  std::unique_lock<std::shared_mutex> lock(c.mu);
  if (metadata) {
    c.entries[std::string(cluster_id)] = std::move(metadata);
  } else {
    c.entries.erase(std::string(cluster_id));
  }
}

}  // namespace qx::clustermeta
