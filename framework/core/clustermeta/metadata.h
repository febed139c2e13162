// The cache of search-cluster metadata, by cluster id.
//
// Entries are stored with SetMetadata by whoever watches the clusters; in this program
// nothing does, so every lookup finds none. The cache is process-wide, guarded by a
// reader-writer lock; entries are shared immutable configuration plus an atomic
// availability flag.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace qx::clustermeta {

struct ClusterConfig {
  std::string ID;
  std::string Name;
  bool Enabled = false;
};

class ClusterMetadata {
 public:
  explicit ClusterMetadata(std::shared_ptr<const ClusterConfig> config)
      : config_(std::move(config)) {}
  const std::shared_ptr<const ClusterConfig>& Config() const { return config_; }
  // True when the configuration is present and enabled and the cluster is marked available.
  bool IsAvailable() const {
    return config_ && config_->Enabled && available_.load(std::memory_order_acquire);
  }
  void SetAvailable(bool on) { available_.store(on, std::memory_order_release); }

 private:
  std::shared_ptr<const ClusterConfig> config_;
  std::atomic<bool> available_{false};
};

using MetadataPtr = std::shared_ptr<ClusterMetadata>;

// The cached metadata, or nullptr (with the debug line "cluster metadata [<id>] was not
// found") when the id is unknown. An empty id is a caller's fault: it raises qx::Panic
// "cluster id is nil".
MetadataPtr GetMetadata(std::string_view cluster_id);
// Stores (nullptr: removes) the metadata of a cluster.
void SetMetadata(std::string_view cluster_id, MetadataPtr metadata);

}  // namespace qx::clustermeta
