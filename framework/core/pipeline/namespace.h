// Namespace: the processor and filter plug-ins known by name.
//
//   pipeline::GlobalNamespace().RegisterProcessor("json_parse", plugin);
//   std::shared_ptr<ProcessorPlugin> p = pipeline::GlobalNamespace().FindProcessor("json_parse");
//
// Entries are never removed; a later registration under a name replaces the earlier one.
// Every operation may be called from any task (a reader/writer lock).
//
// Process-wide state of this package: the namespace GlobalNamespace() gives, made at first use.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "framework/core/pipeline/plugin.h"

namespace qx::pipeline {

class Namespace {
 public:
  void RegisterProcessor(std::string name, std::shared_ptr<ProcessorPlugin> plugin);
  void RegisterFilter(std::string name, std::shared_ptr<FilterPlugin> plugin);
  // Null when no plug-in has the name.
  std::shared_ptr<ProcessorPlugin> FindProcessor(std::string_view name) const;
  std::shared_ptr<FilterPlugin> FindFilter(std::string_view name) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<ProcessorPlugin>, std::less<>> processors_;
  std::map<std::string, std::shared_ptr<FilterPlugin>, std::less<>> filters_;
};

// An empty namespace.
std::unique_ptr<Namespace> NewNamespace();
Namespace& GlobalNamespace();

}  // namespace qx::pipeline
