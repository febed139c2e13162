// The configuration routes: list, write, delete and reload the configuration files, and show
// the running configuration and the process environment.
//
//   configs::config::InitPackage();   // at start-up; later calls do nothing
//
// Contract:
//   - Each route is stored twice, in the API table and in the UI table, and both require a
//     logged-in user holding generic#system:config/<action>:
//       GET    /config/          read    the ConfigList with contents, 200
//       PUT    /config/          update  body {"configs":{name:content}}: SaveConfigStr each,
//                                        in ascending name order; then the acknowledgement
//       DELETE /config/          delete  body {"configs":[name...]}: DeleteConfig each, in
//                                        order; then the acknowledgement
//       POST   /config/_reload   update  logs "refresh config", Env::RefreshConfig, ack
//       GET    /config/runtime   read    the loaded main configuration as JSON, references
//                                        unexpanded, 200
//       GET    /environments     read    ["NAME=VALUE", ...], 200; the value of every name
//                                        holding "password", "secret", "token" or "key" (any
//                                        letter case) shows as "******"
//   - Failures answer with the toolkit's error body: a body that cannot be read or decoded
//     400; a failing save, delete, reload or listing 500 with the error's message. Entries
//     handled before a failure stay applied.
//   - No server runs these routes in this program; whoever serves the tables must enforce
//     the options.
#pragma once

namespace qx::configs::config {

// Registers the six routes above once (thread-safe).
void InitPackage();

}  // namespace qx::configs::config
