#include "framework/core/module/module.h"

#include <algorithm>

#include "framework/core/env/env.h"
#include "framework/core/global/registry.h"
#include "platform/log/log.h"

namespace qx::module {

namespace {

// The words of the log lines, for system modules and user plugins.
struct Words {
  std::string_view kind;   // "module" / "plugin"
  std::string_view setup;  // trace before the list is set up
  std::string_view setup_done;
  std::string_view start;
  std::string_view start_done;
  std::string_view stop;
  std::string_view stop_done;
};

constexpr Words kSystemWords = {"module",
                                "start to setup system modules",
                                "all system module setup finished",
                                "start to start system modules",
                                "all system module are started",
                                "start to stop system module",
                                "all system module are stopped"};
constexpr Words kUserWords = {"plugin",
                              "start to setup user plugins",
                              "all user plugin setup finished",
                              "start to start user plugins",
                              "all user plugin are started",
                              "start to unload user",
                              "all user module are unloaded"};

std::string ListText(const std::vector<ModuleItem>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += " ";
    out += "{" + list[i].Value->Name() + " " + std::to_string(list[i].Priority) + "}";
  }
  return out + "]";
}

bool Enabled(const EntryLookup& lookup, const std::string& name) {
  return EntryEnabled(lookup ? lookup(name) : std::nullopt);
}

void SetupList(const std::vector<ModuleItem>& list, const EntryLookup& lookup, const Words& w) {
  log::Trace(w.setup);
  for (const ModuleItem& item : list) {
    const std::string name = item.Value->Name();
    const bool enabled = Enabled(lookup, name);
    log::Tracef("%s: %s, enabled: %v", w.kind, name, enabled);
    if (!enabled) continue;
    log::Tracef("start to setup %s: %s", w.kind, name);
    item.Value->Setup();
    log::Debugf("setup %s: %s", w.kind, name);
  }
  log::Debug(w.setup_done);
}

void StartList(const std::vector<ModuleItem>& list, const EntryLookup& lookup, const Words& w) {
  log::Trace(w.start);
  for (const ModuleItem& item : list) {
    const std::string name = item.Value->Name();
    if (!Enabled(lookup, name)) continue;
    log::Tracef("starting %s: %s", w.kind, name);
    if (Error err = item.Value->Start()) {
      throw Panic(err);
    }
    log::Infof("started %s: %s", w.kind, name);
  }
  log::Debug(w.start_done);
}

void StopList(const std::vector<ModuleItem>& list, const EntryLookup& lookup, const Words& w,
              bool debug) {
  log::Trace(w.stop);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const std::string name = it->Value->Name();
    if (!Enabled(lookup, name)) continue;
    log::Debugf("stopping %s: %s", w.kind, name);
    if (debug) {
      (void)it->Value->Stop();
    } else {
      try {
        (void)it->Value->Stop();
      } catch (const std::exception& e) {
        // A module that breaks while stopping must not keep the others from stopping.
        log::Errorf("error on stopping %s: %s, %v", w.kind, name, e.what());
      }
    }
    log::Debugf("stopped %s: %s", w.kind, name);
  }
  log::Debug(w.stop_done);
}

}  // namespace

bool EntryEnabled(const std::optional<config::Config>& entry) {
  return !entry || entry->Enabled(true);
}

void Modules::AddSystemModule(std::shared_ptr<Module> m, int priority) {
  system_.push_back({std::move(m), priority});
}

void Modules::AddUserPlugin(std::shared_ptr<Module> m) {
  const std::string name = m->Name();
  user_.push_back({std::move(m), 0});
  log::Tracef("user:%s,%s", name, ListText(user_));
}

void Modules::Sort() {
  auto by_priority_then_name = [](const ModuleItem& a, const ModuleItem& b) {
    if (a.Priority != b.Priority) return a.Priority < b.Priority;
    return a.Value->Name() < b.Value->Name();
  };
  std::stable_sort(system_.begin(), system_.end(), by_priority_then_name);
  std::stable_sort(user_.begin(), user_.end(), by_priority_then_name);
}

void Modules::Start(const RunContext& ctx) {
  if (ctx.service_mode) {
    log::Debug("skip module start in service control mode");
    return;
  }
  Sort();
  SetupList(system_, ctx.module_entry, kSystemWords);
  SetupList(user_, ctx.plugin_entry, kUserWords);
  StartList(system_, ctx.module_entry, kSystemWords);
  StartList(user_, ctx.plugin_entry, kUserWords);
  log::Info("all modules are started");
}

void Modules::Stop(const RunContext& ctx) {
  StopList(user_, ctx.plugin_entry, kUserWords, ctx.debug);
  StopList(system_, ctx.module_entry, kSystemWords, ctx.debug);
  log::Info("all modules are stopped");
}

namespace {

Modules& TheModules() {
  static Modules* m = new Modules();
  return *m;
}

RunContext ProcessContext() {
  env::EnvPtr e = global::Env();
  RunContext ctx;
  ctx.service_mode = e->ISServiceMode;
  ctx.debug = e->IsDebug;
  ctx.module_entry = [](std::string_view n) { return env::GetModuleConfig(n); };
  ctx.plugin_entry = [](std::string_view n) { return env::GetPluginConfig(n); };
  return ctx;
}

}  // namespace

void RegisterUserPlugin(std::shared_ptr<Module> m) { TheModules().AddUserPlugin(std::move(m)); }
void Start() { TheModules().Start(ProcessContext()); }
void Stop() { TheModules().Stop(ProcessContext()); }

}  // namespace qx::module
