// The program's set-up on the main task, before anything runs.
//
//   domain::AppConfig app;
//   SetupApp(&app);              // the shell's setup callback
//
// SetupApp:
// 1. Registers the statsd module as a user plugin and starts the modules; a failing start
//    raises qx::Panic, which ends the start-up through the shell's shutdown path (status 1).
// 2. Reads the sections of the main configuration, each into a fresh record, in this order:
//    `env`, then the environment override (below), `tests`, `requests`, `variables`,
//    `runner`. A missing section (or no main configuration at all) leaves its record empty.
//    A section that cannot be unpacked is a configuration error (domain::OnConfigError): with
//    `panic_on_config_error` on it ends the start-up through the shell's shutdown path; else
//    it is logged and the record keeps what the unpacking filled in.
// 3. Stores the records into `app`.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "domain/config.h"

namespace qx::main {

void SetupApp(domain::AppConfig* app);

// The environment override: each "NAME=VALUE" of `environ` (the name ends at the first "=")
// whose NAME is a key of `env` replaces that key's value with VALUE; other names add nothing.
void OverrideEnv(std::map<std::string, std::string>& env, const std::vector<std::string>& environ);

}  // namespace qx::main
