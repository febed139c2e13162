// The load generator's rule for its own configuration errors: a section of the main
// configuration that cannot be unpacked (set-up), and a DSL or YAML request file that cannot
// be read, rendered, compiled, parsed or unpacked.
//
//   if (Error err = tree.Unpack(&set)) return domain::RequestFileError(err);
//
// OnConfigError(err):
// - While `panic_on_config_error` of the published Env's `configs` section is on, the error is
//   raised as qx::Panic carrying it (its message is the error's). Where the raise lands decides
//   how the process ends: during set-up the shell's shutdown path (status 1); on the dispatch
//   task or a worker a run failure (its text at error level, status 1).
// - Otherwise the error is logged at error level with its text and OnConfigError returns: the
//   caller goes on as its own contract says.
// - The switch is on by default when a main configuration file was loaded and off when none
//   was (env::Env).
//
// RequestFileError(err): OnConfigError, then 1, the exit code of a request file's run that
// could not begin: a broken request file never counts as a passing run, also with the switch
// off.
#pragma once

#include "platform/base/error.h"

namespace qx::domain {

void OnConfigError(const Error& err);

[[nodiscard]] int RequestFileError(const Error& err);

}  // namespace qx::domain
