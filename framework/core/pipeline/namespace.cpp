#include "framework/core/pipeline/namespace.h"

#include <mutex>

namespace qx::pipeline {

void Namespace::RegisterProcessor(std::string name, std::shared_ptr<ProcessorPlugin> plugin) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  processors_[std::move(name)] = std::move(plugin);
}

void Namespace::RegisterFilter(std::string name, std::shared_ptr<FilterPlugin> plugin) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  filters_[std::move(name)] = std::move(plugin);
}

std::shared_ptr<ProcessorPlugin> Namespace::FindProcessor(std::string_view name) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = processors_.find(name);
  return it == processors_.end() ? nullptr : it->second;
}

std::shared_ptr<FilterPlugin> Namespace::FindFilter(std::string_view name) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = filters_.find(name);
  return it == filters_.end() ? nullptr : it->second;
}

std::unique_ptr<Namespace> NewNamespace() { return std::make_unique<Namespace>(); }

Namespace& GlobalNamespace() {
  static Namespace global;
  return global;
}

}  // namespace qx::pipeline
