// The process-wide key-value registry and the published Env.
//
// Process-wide state of this package, all of it declared in state.h: the registry under its
// reader/writer lock, the published Env, the callback lists under one lock and the background
// jobs. The registry lives for the whole process; nothing is ever removed.
#pragma once

#include <any>
#include <optional>
#include <string_view>

#include "framework/core/env/env.h"

namespace qx::global {

// Stores `value` under `key` (replacing an earlier one), under the write lock.
void Register(std::string_view key, std::any value);
// The value stored under `key`, under the read lock.
std::optional<std::any> Lookup(std::string_view key);

// Publishes the process's Env.
void RegisterEnv(env::EnvPtr env);
// The published Env; when none is published yet, an EmptyEnv is made, initialised, published
// and returned (its initialisation error, if any, is logged at error level).
env::EnvPtr Env();

}  // namespace qx::global
