// The process-wide state of package env, shared by its sources (not for other packages).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "framework/core/config/config.h"

namespace qx::env::detail {

struct Published {
  std::mutex mu;
  std::optional<config::Config> main;  // the global main configuration tree
  std::map<std::string, config::Config> modules;
  std::map<std::string, config::Config> plugins;
};
Published& PublishedState();

// Held while a configuration file is loaded.
std::mutex& LoadLock();
// Held by RefreshConfig around its load.
std::mutex& RefreshLock();

// Publishes the tree and rebuilds the module and plugin tables from it.
void Publish(const config::Config& tree);

}  // namespace qx::env::detail
