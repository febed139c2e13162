#include "framework/core/global/registry.h"

#include "framework/core/global/state.h"
#include "platform/log/log.h"

namespace qx::global {

using detail::GlobalState;

void Register(std::string_view key, std::any value) {
  auto& s = GlobalState();
  std::unique_lock lock(s.registry_mu);
  s.registry.insert_or_assign(std::string(key), std::move(value));
}

std::optional<std::any> Lookup(std::string_view key) {
  auto& s = GlobalState();
  std::shared_lock lock(s.registry_mu);
  auto it = s.registry.find(key);
  if (it == s.registry.end()) return std::nullopt;
  return it->second;
}

void RegisterEnv(env::EnvPtr e) { GlobalState().env.store(std::move(e)); }

env::EnvPtr Env() {
  auto& s = GlobalState();
  if (env::EnvPtr e = s.env.load()) return e;
  std::lock_guard lock(s.env_mu);
  if (env::EnvPtr e = s.env.load()) return e;
  env::EnvPtr e = env::EmptyEnv();
  if (Error err = e->Init()) log::Errorf("initialising the empty environment: %v", err);
  s.env.store(e);
  return e;
}

}  // namespace qx::global
