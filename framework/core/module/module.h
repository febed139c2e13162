// Modules: the start-up units of the application, set up, started and stopped in a fixed order.
//
//   module::RegisterUserPlugin(std::make_shared<StatsdModule>());
//   module::Start();   // Setup of every enabled module, then Start of each, in order
//   ...
//   module::Stop();    // Stop of each, in reverse order
//
// - Two lists: system modules, then user plugins; each sorted stably by priority (lowest
//   first), equal priorities by name in byte order. A module is enabled when its entry (the
//   `modules` / `plugins` table of the main configuration, by the module's name) is absent, or
//   has no `enabled` key, or has it true; a disabled module is neither set up, started nor
//   stopped.
// - Start: nothing in service-control mode. Every enabled system module is set up, then every
//   user plugin; then they are started in the same order. A failing Start raises qx::Panic
//   carrying the error (the modules after it are not started).
// - Stop: user plugins from the last to the first, then system modules the same way. A Stop
//   error is ignored; an exception from a Stop is logged at error level and the next module
//   is stopped (unless the debug switch is on: then it propagates), so one broken module
//   never keeps the others running.
// - Concurrency: the lists are filled and sorted on the main task before other tasks read
//   them; Stop runs on the signal task.
//
// Process-wide state of this package (module.cpp): the one Modules value.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/config/config.h"
#include "platform/base/error.h"

namespace qx::module {

class Module {
 public:
  virtual ~Module() = default;
  virtual std::string Name() const = 0;
  virtual void Setup() = 0;
  virtual Error Start() = 0;
  virtual Error Stop() = 0;
};

struct ModuleItem {
  std::shared_ptr<Module> Value;
  int Priority = 0;
};

// How the lists find a module's configuration entry by name.
using EntryLookup = std::function<std::optional<config::Config>(std::string_view name)>;

// What Start and Stop read of the running application.
struct RunContext {
  bool service_mode = false;  // Start does nothing
  bool debug = false;         // exceptions from Stop propagate
  EntryLookup module_entry;   // the `modules` entry of a system module
  EntryLookup plugin_entry;   // the `plugins` entry of a user plugin
};

class Modules {
 public:
  void AddSystemModule(std::shared_ptr<Module> m, int priority = 0);
  // Appends with priority 0 and traces "user:<name>,<list>".
  void AddUserPlugin(std::shared_ptr<Module> m);
  void Sort();
  void Start(const RunContext& ctx);
  void Stop(const RunContext& ctx);

  const std::vector<ModuleItem>& system() const { return system_; }
  const std::vector<ModuleItem>& user() const { return user_; }

 private:
  std::vector<ModuleItem> system_;
  std::vector<ModuleItem> user_;
};

// The entry answers enabled: absent, no `enabled` key, or `enabled` true.
bool EntryEnabled(const std::optional<config::Config>& entry);

// The process's modules, run with the published Env and main configuration.
void RegisterUserPlugin(std::shared_ptr<Module> m);
void Start();
void Stop();

}  // namespace qx::module
